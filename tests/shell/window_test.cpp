/*
 * Runs the shell's App end to end with a real window on a fixture page, and checks from inside the
 * page and from the desktop what the window serves and allows. fixture_page holds the files.
 * context_with grants the listed commands and adds app.js's hash to the policy. run_app starts the
 * loop and hands the App to a test body, and in_page runs a script in a window and returns its
 * JSON result. TestCommands stands in for the launcher's command handler and counts every call,
 * which proves that refused calls never reach launcher code. The later tests check geometry
 * through GTK on the main loop and through X tools, and how exit and restart end the loop.
 */
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "shell/app_driver.h"
#include "shell/page_files.h"
#include "shell/private_session.h"
#include "shell/shell_errors.h"

namespace tw::shell::testing {
namespace {

// The index loads a stylesheet and a module script from the page's own files. It also has an
// inline script the policy must block, a sandboxed srcdoc frame and a same-origin frame. The
// srcdoc is HTML-escaped so that it loads frame.js inside the frame.
const std::string kIndex =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>fixture</title>"
    "<link rel=\"stylesheet\" href=\"/style.css\">"
    "<script type=\"module\" src=\"/app.js\"></script></head>"
    "<body><h1>Fixture page</h1><script>window.inlineRan = true;</script>"
    "<iframe sandbox=\"allow-scripts\" srcdoc=\"&lt;script src=&quot;/frame.js&quot;&gt;&lt;/"
    "script&gt;\"></iframe><iframe src=\"/frame.html\"></iframe></body></html>";
// A frame of the page's own origin.
const std::string kFrameHtml = "<!doctype html><script src=\"/frame.js\"></script>";
// Marks that the module ran and collects every message posted to the top window; this is how the
// frames report what happened to them.
const std::string kApp =
    "window.moduleRan = true;\n"
    "window.frameAnswers = [];\n"
    "window.addEventListener('message', (e) => window.frameAnswers.push(e.data));\n";
// A frame that has no bridge and tries the message handler itself.
const std::string kFrame =
    "const h = window.webkit && window.webkit.messageHandlers && "
    "window.webkit.messageHandlers.tarnwick_ipc;\n"
    "if (!h) { parent.postMessage({ reached: false }, '*'); } else {\n"
    "  h.postMessage(JSON.stringify({ token: 'guessed', id: 1, cmd: 'test_echo', "
    "args: { text: 'from the frame' } }))\n"
    "    .then(() => parent.postMessage({ reached: true, refused: false }, '*'),\n"
    "          (e) => parent.postMessage({ reached: true, refused: true, error: e.message }, "
    "'*'));\n"
    "}\n";
// No background of its own: what shows behind the text is the window's background colour.
const std::string kStyle = "body { color: #e8dcc8; }";

// 70000 bytes of non-text data, so serving is also checked on a file larger than 65536 bytes.
std::string binary_bytes() {
  std::string bytes;
  for (int i = 0; i < 70000; ++i) bytes.push_back(static_cast<char>((i * 7919 + i / 251) & 0xff));
  return bytes;
}

// Maps each path to its contents. The font contents are built with an explicit length of 16
// because the literal starts with a zero byte, where the plain const char* constructor would stop.
FixturePage fixture_page() {
  return FixturePage({{"/index.html", kIndex},
                      {"/app.js", kApp},
                      {"/frame.js", kFrame},
                      {"/frame.html", kFrameHtml},
                      {"/style.css", kStyle},
                      {"/assets/data-x1.bin", binary_bytes()},
                      {"/assets/face.ttf", std::string("\0\1\0\0 font bytes", 16)},
                      {"/assets/picture.webp", "RIFF....WEBPVP8 "},
                      {"/licenses/OFL.txt", "SIL Open Font License 1.1\n"}});
}

// Compares JSON values regardless of the order of object keys.
::testing::AssertionResult same_json(const Json& got, const Json& expected) {
  // Both sides are turned into text and parsed back into nlohmann::json before they are compared.
  if (nlohmann::json::parse(got.dump()) == nlohmann::json::parse(expected.dump()))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got " << got.dump() << ", expected " << expected.dump();
}

// The commands the main window may call. The plugin:process, plugin:opener and plugin:window
// commands used below are left out so they come back refused. test_unhandled is granted but
// unknown to the handler.
const std::vector<std::string> kGranted = {
    "plugin:app|version",   "plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit",
    "plugin:event|emit_to", "test_echo",           "test_progress",         "test_unhandled"};

// The launcher side of these tests: a few commands that run like the real ones.
struct TestCommands {
  // Counts every request the handler receives. It is atomic because the handler and the test body
  // that reads it may run on different threads.
  std::atomic<int> calls{0};
  std::atomic<bool> echo_seen{false};

  AppBuilder::CommandHandler handler() {
    // Returns true when it takes a request and false to let the shell answer with the
    // unknown-command error. The tests show that string_arg itself answers a missing or mistyped
    // text argument, so the handler only returns true in that case.
    return [this](CommandRequest request) {
      ++calls;
      if (request.name() == "test_echo") {
        echo_seen = true;
        auto text = request.string_arg("text");
        if (!text) return true;
        request.resolve(*text);
        return true;
      }
      if (request.name() == "test_progress") {
        // Like a spawned command: messages and the answer come from a worker thread.
        std::thread([request]() mutable {
          auto channel = request.channel_arg("onProgress");
          if (!channel) return;
          for (int i = 0; i < 200; ++i) channel->send(Json{{"done", i}});
          request.resolve("done");
        }).detach();
        return true;
      }
      return false;
    };
  }
};

// Defaults to one window labelled main. The token of app.js's source goes into the page's script
// hashes, and the policy test expects it right after 'self' in script-src.
AppContext context_with(const FixturePage& page,
                        std::vector<WindowConfig> windows = {fixture_window("main")}) {
  auto context = fixture_context(page, kGranted, std::move(windows));
  context.page.script_hashes = {sha256_source_token(kApp)};
  return context;
}

// Fetches each fixture file from inside the page and compares status, content type and every byte.
// The bytes come back as an array of numbers, since JSON cannot carry raw bytes.
TEST(Window, ServesThePageFilesByteForByteWithTheirTypes) {
  auto page = fixture_page();
  auto code = run_app(context_with(page), nullptr, [&](App& app) {
    ASSERT_TRUE(wait_for_page(app));
    for (const auto& [path, bytes] : page.files()) {
      Json served =
          in_page(app, "const r = await fetch('" + path +
                           "'); const b = new Uint8Array(await r.arrayBuffer());"
                           "return { status: r.status, type: r.headers.get('content-type'),"
                           " bytes: Array.from(b) };");
      ASSERT_TRUE(served.is_object()) << path;
      EXPECT_EQ(served["status"], 200) << path;
      EXPECT_EQ(served["type"], content_type_for(path)) << path;
      std::string got;
      for (const auto& b : served["bytes"]) got.push_back(static_cast<char>(b.get<int>()));
      EXPECT_EQ(got, bytes) << path;
    }
    // The bare root, a path below a file and a different case of an existing name all answer 404,
    // so lookups are exact and case-sensitive.
    for (const char* path : {"/missing.js", "/", "/index.html/x", "/INDEX.HTML"}) {
      Json status = in_page(app, std::string("return (await fetch('") + path + "')).status;");
      EXPECT_EQ(status, 404) << path;
    }
  });
  ASSERT_TRUE(code) << code.error();
}

TEST(Window, PolicyIsSentWithThePageAndEnforced) {
  // Records are cleared first so the violation warning checked at the end must come from this run.
  PrivateSession::get().clear_records();
  auto page = fixture_page();
  auto code = run_app(context_with(page), nullptr, [&](App& app) {
    ASSERT_TRUE(wait_for_page(app));
    Json policy =
        in_page(app, "return (await fetch('/index.html')).headers.get('content-security-policy');");
    ASSERT_TRUE(policy.is_string());
    const std::string text = policy.get<std::string>();
    // script-src must list 'self', then app.js's hash, then at least one more sha256 token.
    EXPECT_NE(text.find("script-src 'self' " + sha256_source_token(kApp) + " 'sha256-"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("frame-ancestors 'none'"), std::string::npos);
    // The module script came from 'self' (the shell's own scheme); the inline one was refused.
    EXPECT_EQ(in_page(app, "return window.moduleRan === true;"), true);
    EXPECT_EQ(in_page(app, "return window.inlineRan === undefined;"), true);
    // The stylesheet was applied: #e8dcc8 reads back as rgb(232, 220, 200).
    EXPECT_EQ(in_page(app, "return getComputedStyle(document.body).color;"), "rgb(232, 220, 200)");
    // A style file is not a page: no policy of its own.
    EXPECT_EQ(in_page(app,
                      "return (await fetch('/style.css')).headers.get("
                      "'content-security-policy');"),
              nullptr);
  });
  ASSERT_TRUE(code) << code.error();
  bool violation_logged = false;
  // The blocked inline script must show up as a WARN record naming script-src.
  for (const auto& r : PrivateSession::get().records())
    if (r.level == "WARN" && r.message.starts_with("content security violation: script-src"))
      violation_logged = true;
  EXPECT_TRUE(violation_logged);
}

TEST(Window, OnlyGrantedCommandsFromTheMainWindowReachTheLauncher) {
  auto page = fixture_page();
  TestCommands commands;
  // Both windows show the same page, but only the main label is granted the commands.
  auto code = run_app(
      context_with(page, {fixture_window("main"), fixture_window("other")}), commands.handler(),
      [&](App& app) {
        ASSERT_TRUE(wait_for_page(app));
        ASSERT_TRUE(wait_for_page(app, "other"));
        // Wraps an invoke in try/catch inside the page so both answers and refusals come back as
        // JSON, run in the window with the given label.
        auto outcome = [&](const std::string& call, const std::string& label = "main") {
          return in_page(app,
                         "try { return { ok: await window.__TW__." + call +
                             " }; } catch (e) { return { error: e }; }",
                         label);
        };
        EXPECT_EQ(outcome("invoke('test_echo', { text: 'hi' })"), (Json{{"ok", "hi"}}));
        EXPECT_EQ(commands.calls, 1);

        EXPECT_EQ(outcome("invoke('plugin:process|exit', { code: 3 })"),
                  (Json{{"error", refused_command_error("plugin:process|exit")}}));
        EXPECT_EQ(outcome("invoke('plugin:opener|open_url', { url: 'https://x.invalid' })"),
                  (Json{{"error", refused_command_error("plugin:opener|open_url")}}));
        EXPECT_EQ(outcome("invoke('plugin:window|set_size', {})"),
                  (Json{{"error", refused_command_error("plugin:window|set_size")}}));
        // calls is still 1, so the refused plugin commands were stopped before the handler.
        EXPECT_EQ(commands.calls, 1);

        // Granted but unknown to the launcher: its handler declines, the shell answers.
        EXPECT_EQ(outcome("invoke('test_unhandled')"),
                  (Json{{"error", unknown_command_error("test_unhandled")}}));
        EXPECT_EQ(outcome("invoke('test_echo', {})"),
                  (Json{{"error", missing_argument_error("test_echo", "text")}}));
        EXPECT_EQ(
            outcome("invoke('test_echo', { text: 7 })"),
            (Json{{"error", mistyped_argument_error("test_echo", "text", ArgumentKind::Text)}}));
        // Saved so the later refusals can be shown to add no call.
        const int before_other = commands.calls;

        // The same page in a window with another label is refused before any launcher code.
        EXPECT_EQ(outcome("invoke('test_echo', { text: 'hi' })", "other"),
                  (Json{{"error", refused_command_error("test_echo")}}));
        EXPECT_EQ(outcome("invoke('plugin:app|version')", "other"),
                  (Json{{"error", refused_command_error("plugin:app|version")}}));

        // The window cannot tell which frame a message comes from, so no frame gets a document
        // of its own: the sandboxed inline one never runs its script. A frame of the page's own
        // files has no bridge and no token: what it sends straight to the message handler is
        // refused.
        Json frame;
        // Polls up to 100 times, 50 ms apart, for the first frame message, then waits another half
        // second so a late second message would be caught. Exactly one must arrive, from the
        // same-origin frame.
        for (int i = 0; i < 100; ++i) {
          frame = in_page(app, "return window.frameAnswers;");
          if (frame.is_array() && !frame.empty()) break;
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        frame = in_page(app, "return window.frameAnswers;");
        ASSERT_TRUE(frame.is_array() && frame.size() == 1) << frame;
        EXPECT_TRUE(same_json(frame[0], Json{{"reached", true},
                                             {"refused", true},
                                             {"error", refused_command_error("test_echo")}}));
        EXPECT_EQ(commands.calls, before_other);
      });
  ASSERT_TRUE(code) << code.error();
}

// A page script that replaces the built-ins the bridge uses, before it invokes, sees its own
// arguments pass by and nothing else: the token never reaches page code.
TEST(Window, PageScriptThatReplacesBuiltInsNeverSeesTheBridgeToken) {
  auto page = fixture_page();
  TestCommands commands;
  auto code = run_app(context_with(page), commands.handler(), [&](App& app) {
    ASSERT_TRUE(wait_for_page(app));
    // The script replaces JSON.stringify, Promise, Promise.prototype.then, the Map methods,
    // Reflect.apply, Function.prototype.bind, String and, if allowed, the handler's postMessage.
    // Each replacement notes the values it sees, and the finally block restores them all in
    // reverse order whatever the invokes do.
    Json result = in_page(app, R"JS(
      const seen = [];
      const show = JSON.stringify;
      const note = (where, value) => {
        try { seen.push(where + ' ' + show(value)); } catch (e) { seen.push(where + ' ?'); }
      };
      const restore = [];
      const replace = (owner, name, make) => {
        const original = owner[name];
        owner[name] = make(original);
        restore.push(() => { owner[name] = original; });
      };
      replace(JSON, 'stringify', (f) => function (v, ...r) { note('stringify', v);
                                                             return f(v, ...r); });
      Object.defineProperty(Object.prototype, 'toJSON', { configurable: true, writable: true,
        value: function () { seen.push('toJSON ' + Object.keys(this).join()); return this; } });
      restore.push(() => { delete Object.prototype.toJSON; });
      replace(window, 'Promise', (P) => function (executor) { seen.push('Promise');
                                                              return new P(executor); });
      replace(Promise.prototype, 'then', (f) => function (...a) { seen.push('then');
                                                                 return f.apply(this, a); });
      for (const name of ['set', 'get', 'delete'])
        replace(Map.prototype, name, (f) => function (...a) { note('Map.' + name, a);
                                                              return f.apply(this, a); });
      replace(Reflect, 'apply', (f) => function (g, self, a) { note('Reflect.apply', a);
                                                               return f(g, self, a); });
      replace(Function.prototype, 'bind', (f) => function (...a) { note('bind', a);
                                                                   return f.apply(this, a); });
      replace(window, 'String', (f) => function (v) { note('String', v); return f(v); });
      const handler = window.webkit.messageHandlers.tarnwick_ipc;
      try {
        replace(handler, 'postMessage', (f) => function (t) { note('postMessage', t);
                                                              return f.call(this, t); });
      } catch (e) {}
      const answers = [];
      try {
        answers.push(await window.__TW__.invoke('test_echo', { text: 'hi' }));
        answers.push(await window.__TW__.invoke('test_echo', { text: 'again' }));
        try { await window.__TW__.invoke('test_unhandled'); } catch (e) { answers.push(e); }
      } finally {
        for (const undo of restore.reverse()) undo();
      }
      const hexOnWindow = Object.getOwnPropertyNames(window).filter((n) => {
        try { return typeof window[n] === 'string' && /[0-9a-f]{32}/.test(window[n]); }
        catch (e) { return false; }
      });
      return { answers, seen: seen.join('\n'), hexOnWindow };
    )JS");
    ASSERT_TRUE(result.is_object()) << result;
    EXPECT_EQ(result["answers"], (Json{"hi", "again", unknown_command_error("test_unhandled")}));
    const std::string seen = result["seen"].get<std::string>();
    // The word token must not appear in anything the replaced built-ins saw.
    EXPECT_EQ(seen.find("token"), std::string::npos) << seen;
    // Also rejects any run of 32 or more lowercase hex characters in the log, whatever label it
    // came with.
    for (std::size_t i = 0, run = 0; i < seen.size(); ++i) {
      const char c = seen[i];
      run = ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) ? run + 1 : 0;
      ASSERT_LT(run, 32u) << "a token-like text reached page code:\n" << seen;
    }
    // No string global on window may hold such a run either.
    EXPECT_EQ(result["hexOnWindow"], Json::array());
    // Three calls reached the handler, the two echoes and the unhandled one, so replacing the
    // built-ins did not stop the bridge.
    EXPECT_EQ(commands.calls, 3);
  });
  ASSERT_TRUE(code) << code.error();
}

TEST(Window, ChannelMessagesArriveInOrderAndBeforeTheAnswer) {
  auto page = fixture_page();
  TestCommands commands;
  auto code = run_app(context_with(page), commands.handler(), [&](App& app) {
    ASSERT_TRUE(wait_for_page(app));
    // Repeated three times so the ordering is seen to hold over more than one run of the detached
    // worker.
    for (int round = 0; round < 3; ++round) {
      // then() records how many messages had arrived when the answer came, so a count of 200 shows
      // every message arrived before the answer.
      Json result = in_page(app,
                            "const got = [];"
                            "const ch = new window.__TW__.Channel((m) => got.push(m.done));"
                            "const answer = await window.__TW__.invoke('test_progress', "
                            "{ onProgress: ch }).then((v) => ({ v, seen: got.length }));"
                            "return { got, answer };");
      ASSERT_TRUE(result.is_object());
      Json expected = Json::array();
      for (int i = 0; i < 200; ++i) expected.push_back(i);
      // Messages arrive in send order, 0 to 199.
      EXPECT_EQ(result["got"], expected);
      EXPECT_TRUE(same_json(result["answer"], Json{{"v", "done"}, {"seen", 200}}));
    }
  });
  ASSERT_TRUE(code) << code.error();
}

TEST(Window, EventsReachTheListenersOfTheNamedWindow) {
  auto page = fixture_page();
  auto code = run_app(context_with(page), nullptr, [&](App& app) {
    ASSERT_TRUE(wait_for_page(app));
    // Registers two listeners and keeps the unlisten function for notice on window, so a later
    // script can call it.
    in_page(app,
            "window.seen = [];"
            "window.stopNotice = await window.__TW__.listen('notice', "
            "(e) => window.seen.push(['notice', e.payload]));"
            "await window.__TW__.listen('account', (e) => window.seen.push(['account', "
            "e.payload]));"
            "return true;");
    // From another thread than the main one, as the launcher's workers do.
    std::thread([&] {
      // emit_to reports true for the main label and false for a label with no window. Delivery
      // happens later, which is why the page is polled below.
      EXPECT_TRUE(app.emit_to("main", "notice", Json{{"text", "one"}, {"tone", "ok"}}));
      EXPECT_TRUE(app.emit_to("main", "account", Json{{"state", "signedOut"}}));
      EXPECT_FALSE(app.emit_to("nowhere", "notice", Json::object()));
    }).join();
    Json seen;
    // Polls up to 100 times, 20 ms apart, until both events are in.
    for (int i = 0; i < 100; ++i) {
      seen = in_page(app, "return window.seen;");
      if (seen.size() == 2) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(same_json(seen, Json::parse(R"([["notice",{"text":"one","tone":"ok"}],)"
                                            R"(["account",{"state":"signedOut"}]])")));
    // After notice is unlistened, only the account event may add an entry. The equality check
    // below would catch a stray notice as a fourth entry.
    in_page(app, "await window.stopNotice(); return true;");
    EXPECT_TRUE(app.emit_to("main", "notice", Json{{"text", "two"}, {"tone", "info"}}));
    EXPECT_TRUE(app.emit_to("main", "account", Json{{"state", "signedIn"}}));
    for (int i = 0; i < 100; ++i) {
      seen = in_page(app, "return window.seen;");
      if (seen.size() >= 3) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(seen.size(), 3u) << seen;
    EXPECT_EQ(seen[2], Json::parse(R"(["account",{"state":"signedIn"}])"));
  });
  ASSERT_TRUE(code) << code.error();
}

TEST(Window, NothingReplacesThePage) {
  auto page = fixture_page();
  auto code = run_app(context_with(page), nullptr, [&](App& app) {
    ASSERT_TRUE(wait_for_page(app));
    in_page(app, "window.marker = 'still here'; return true;");
    // Each target tries another kind of address: a web address, a local file, inline data, and the
    // page's own scheme with another host. After each one, the marker and the address must be
    // unchanged.
    for (const char* target : {"https://example.invalid/", "file:///etc/hostname",
                               "data:text/html,<p>replaced</p>", "twpage://elsewhere/index.html"}) {
      in_page(app, std::string("location.href = '") + target + "'; return true;");
      // A fixed 300 ms gives any navigation time to take effect before the check.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      EXPECT_EQ(in_page(app, "return [window.marker, location.href];"),
                (Json{"still here", "twpage://localhost/index.html"}))
          << target;
    }
    // window.open returns null, so no second window opens with the page.
    EXPECT_EQ(in_page(app, "return window.open('/index.html') === null;"), true);
    // A drop of a file ends in a navigation to its file address, refused like the others.
    in_page(app,
            "const a = document.createElement('a'); a.href = 'file:///etc/hostname';"
            "document.body.appendChild(a); a.click(); return true;");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(in_page(app, "return window.marker;"), "still here");
  });
  ASSERT_TRUE(code) << code.error();
}

}  // namespace
}  // namespace tw::shell::testing

namespace tw::shell::testing {
namespace {

// Runs a shell command and returns its standard output. Standard error is captured only where the
// command redirects it, and a failed popen gives an empty string.
std::string run_command(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// Size and screen position of the main window, and whether GTK lets it be resized.
struct Geometry {
  int width = 0, height = 0, x = 0, y = 0;
  bool resizable = true;
};

Geometry main_geometry(App& app) {
  Geometry g;
  auto window = app.web_window("main");
  // GTK calls must run on the main loop, so they go through the gate while this thread waits.
  app.gate()->run_and_wait([&] {
    GtkWindow* w = GTK_WINDOW(window->widget());
    g.resizable = gtk_window_get_resizable(w);
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
    gdk_window_get_geometry(gdk, &g.x, &g.y, &g.width, &g.height);
    // get_geometry fills x and y relative to the parent, and get_origin then overwrites them with
    // root-window coordinates, so x and y end up as the screen position.
    gdk_window_get_origin(gdk, &g.x, &g.y);
  });
  return g;
}

TEST(Window, OpensCentredAtItsFixedSizeAndKeepsIt) {
  auto page = fixture_page();
  auto code = run_app(context_with(page), nullptr, [&](App& app) {
    ASSERT_TRUE(wait_for_page(app));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // let the page paint
    Geometry g = main_geometry(app);
    EXPECT_EQ(g.width, 960);
    EXPECT_EQ(g.height, 600);
    EXPECT_FALSE(g.resizable);
    // Centred on the 1280 by 800 screen of the test session.
    EXPECT_EQ(g.x, (1280 - 960) / 2);
    // (1280 - 960) / 2 is 160 and (800 - 600) / 2 is 100.
    EXPECT_EQ(g.y, (800 - 600) / 2);
    // The page's viewport is exactly the window's size.
    EXPECT_EQ(in_page(app, "return [window.innerWidth, window.innerHeight];"), (Json{960, 600}));

    // The window manager is told the size is fixed.
    const std::string hints = run_command("xprop -name Tarnwick WM_NORMAL_HINTS");
    // xprop finds the window by its title, Tarnwick. Equal minimum and maximum sizes are how the
    // fixed size reaches the window manager.
    EXPECT_NE(hints.find("minimum size: 960 by 600"), std::string::npos) << hints;
    EXPECT_NE(hints.find("maximum size: 960 by 600"), std::string::npos) << hints;

    // A resize asked from outside the program, as a window manager would pass on a user's
    // drag, is undone.
    run_command("xdotool search --name '^Tarnwick$' windowsize 1200 760");
    // Gives the resize request and GTK's response time to happen before the size is read again.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    g = main_geometry(app);
    EXPECT_EQ(g.width, 960);
    EXPECT_EQ(g.height, 600);

    // The screenshot is kept under the build folder's test-artifacts. Any earlier one is removed
    // first, so the exists check sees this run's file.
    const std::filesystem::path artefacts = std::filesystem::path(TW_BINARY_DIR) / "test-artifacts";
    std::filesystem::create_directories(artefacts);
    const auto shot = artefacts / "shell-window.png";
    std::filesystem::remove(shot);
    // Grabs the whole root window, with standard error folded into the returned text.
    run_command("import -window root " + shot.string() + " 2>&1");
    ASSERT_TRUE(std::filesystem::exists(shot));
    // Inside the window, where the page paints nothing: the configured background colour.
    const std::string inside =
        run_command("convert " + shot.string() + " -crop 1x1+" + std::to_string(g.x + 900) + "+" +
                    std::to_string(g.y + 560) + " -depth 8 txt:-");
    // Reads one pixel at an offset of 900, 560 inside the window, where the page draws nothing.
    // The pixel is printed as 8-bit text output, and its RGB triple is searched for.
    EXPECT_NE(inside.find("(13,11,9)"), std::string::npos) << inside;
  });
  ASSERT_TRUE(code) << code.error();
}

TEST(Window, OperationsRunOnTheMainLoopFromAnyThread) {
  auto page = fixture_page();
  // Two windows, so closing main does not end the application under the test.
  auto windows = std::vector<WindowConfig>{fixture_window("main"), fixture_window("other")};
  auto code = run_app(context_with(page, windows), nullptr, [&](App& app) {
    ASSERT_TRUE(wait_for_page(app));
    // window() returns a handle for a known label and an empty pointer for an unknown one.
    std::shared_ptr<Window> window = app.window("main");
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(app.window("elsewhere"), nullptr);
    auto w = app.web_window("main");
    // The window is iconified directly through GTK on the main loop, so unminimize has something
    // to undo.
    app.gate()->run_and_wait([&] { gtk_window_iconify(GTK_WINDOW(w->widget())); });
    // Each Window operation is called from the test thread and returns a status.
    EXPECT_TRUE(window->unminimize());
    EXPECT_TRUE(window->show());
    EXPECT_TRUE(window->set_focus());
    EXPECT_TRUE(window->is_focused());
    EXPECT_TRUE(window->request_user_attention_informational());
    bool urgent = false;
    // Reads the urgency hint that GTK received from the informational attention request.
    app.gate()->run_and_wait(
        [&] { urgent = gtk_window_get_urgency_hint(GTK_WINDOW(w->widget())); });
    EXPECT_TRUE(urgent);
    // The GTK window is closed behind the Window handle's back. Later calls through the handle
    // report that the window is closed instead of acting on it.
    app.gate()->run_and_wait([&] { w->close(); });
    auto closed = window->show();
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error(), "the window is closed");
  });
  ASSERT_TRUE(code) << code.error();
  // With the other window still open, the loop still ends with code 0.
  EXPECT_EQ(code.value(), 0);
}

struct Counter {
  // Setup compares this value to tell that app.state<Counter>() returned the managed instance.
  int value = 41;
};

TEST(Window, ExitEndsTheLoopWithItsCode) {
  auto page = fixture_page();
  AppBuilder builder;
  // The shared instance is registered here and looked up later by its type.
  builder.manage(std::make_shared<Counter>());
  builder.setup([](AppHandle& app) -> Status {
    // The managed state, found by its type.
    Counter* counter = app.state<Counter>();
    if (!counter || counter->value != 41) return fail("state not found");
    // Asked before the loop runs, from another thread: the loop ends as soon as it starts.
    std::thread([&app] { app.exit(7); }).join();
    return {};
  });
  // The argument list holds only the program path.
  auto code = builder.run(context_with(page), {"/prog"});
  ASSERT_TRUE(code) << code.error();
  // The loop's return value is the code that was passed to exit.
  EXPECT_EQ(code.value(), 7);
}

TEST(Window, RestartAndUpdaterCommandsWithoutTheirServicesAreRefusedAndTheLoopGoesOn) {
  auto page = fixture_page();
  TestCommands commands;
  // Only these two commands are granted, and no process or updater service is configured. Restart
  // fails with its not-set-up text, and the updater check comes back as an unknown command.
  auto code = run_app(fixture_context(page, {"plugin:process|restart", "plugin:updater|check"}),
                      commands.handler(), [&](App& app) {
                        ASSERT_TRUE(wait_for_page(app));
                        auto outcome = [&](const std::string& call) {
                          return in_page(app, "try { return { ok: await window.__TW__." + call +
                                                  " }; } catch (e) { return { error: e }; }");
                        };
                        EXPECT_EQ(outcome("invoke('plugin:process|restart')"),
                                  (Json{{"error", "the process service is not set up"}}));
                        EXPECT_EQ(outcome("invoke('plugin:updater|check', { timeout: 10 })"),
                                  (Json{{"error", unknown_command_error("plugin:updater|check")}}));
                        // No restart was recorded, and the launcher's handler was never called.
                        EXPECT_FALSE(app.restart_requested());
                        EXPECT_EQ(commands.calls, 0);
                      });
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(code.value(), 0);
}

TEST(Window, ARestartOfAProgramThatCannotStartIsRefusedAndTheLauncherStays) {
  auto page = fixture_page();
  AppBuilder builder;
  // The program to restart is a path that does not exist.
  builder.process("/nonexistent/TarnwickLauncher", {});
  std::string refusal;
  builder.setup([&refusal](AppHandle& app) -> Status {
    // restart must fail at once with the start error instead of ending the loop.
    auto restarted = app.restart();
    if (restarted) return fail("a restart of a missing program was accepted");
    refusal = restarted.error();
    std::thread([&app] { app.exit(5); }).join();
    return {};
  });
  auto code = builder.run(context_with(page), {"/prog"});
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(code.value(), 5);  // ended by the exit, not restarted
  // The error quotes the path and appends the system's text for the failed start.
  EXPECT_EQ(refusal, "cannot start \"/nonexistent/TarnwickLauncher\": No such file or directory");
}

}  // namespace
}  // namespace tw::shell::testing

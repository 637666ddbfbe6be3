/*
 * Tests UrlSchemeService and the link and opener paths of App against GLib and GIO, all inside the
 * folders of PrivateSession. exec_line is checked on its quoting alone. register_scheme writes a
 * desktop entry into the session's data folder and makes it the default handler, which is then
 * read back through GIO and mimeapps.list. start_links and App::handle_cli_arguments pick links of
 * the handled scheme out of the program arguments, where the first argument is the program path.
 * open_url is checked by installing a shell-script handler for a private scheme and waiting for it
 * to write down the address it was given.
 */
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "shell/app.h"
#include "shell/private_session.h"
#include "shell/url_scheme_service.h"

namespace tw::shell::testing {
namespace {

// Reads the whole file into a string. A file that cannot be opened gives an empty string, and the
// polling loop in the opener test relies on that to keep waiting.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Resolves the running test binary's own path through /proc. The service gets this as its first
// argument, and the same path is expected back in the Exec line.
std::string self_path() {
  return std::filesystem::read_symlink("/proc/self/exe").string();
}

// The display name and desktop file id shared by every service in this file. The id is what GIO
// reports back as the default handler's id.
UrlSchemeService::Desktop desktop() {
  return {"Tarnwick Launcher", "tarnwick-launcher-handler.desktop"};
}

// Each case pairs a program path with its Exec value. The path goes inside double quotes, and a
// double quote, dollar sign, backquote and backslash each get a backslash in front. A percent sign
// is doubled so it is not read as a field code, and %u follows the path.
TEST(UrlScheme, ExecLineQuotesTheProgramPath) {
  struct Case {
    std::string path;
    std::string exec;
  };
  const std::vector<Case> cases = {
      {"/opt/tarnwick/TarnwickLauncher", R"("/opt/tarnwick/TarnwickLauncher" %u)"},
      {"/home/a b/Tarnwick Launcher", R"("/home/a b/Tarnwick Launcher" %u)"},
      {R"(/x/"q"/$HOME/`id`/back\slash)", R"("/x/\"q\"/\$HOME/\`id\`/back\\slash" %u)"},
      {"/x/100%/run", R"("/x/100%%/run" %u)"},
  };
  // The path is streamed after a failure so the failing case can be told apart.
  for (const auto& c : cases) EXPECT_EQ(UrlSchemeService::exec_line(c.path), c.exec) << c.path;
}

TEST(UrlScheme, RegistersTheDesktopEntryAndDefaultHandlerUnderTheTestFolders) {
  auto& session = PrivateSession::get();
  // GLib reads the folders of this test, never the real ones.
  ASSERT_EQ(std::string(g_get_user_data_dir()), session.data_home());
  ASSERT_EQ(std::string(g_get_user_config_dir()), session.config_home());

  // The service handles the tarnwick scheme, with the test binary as argument zero. The error text
  // is printed if registration fails.
  UrlSchemeService service({"tarnwick"}, {self_path()}, desktop());
  auto registered = service.register_scheme("tarnwick");
  ASSERT_TRUE(registered) << registered.error();

  const auto entry = std::filesystem::path(session.data_home()) / "applications" /
                     "tarnwick-launcher-handler.desktop";
  const std::string text = read_file(entry);
  // Each key is searched with the newlines around it, so a key that only appears inside another
  // line does not count. The Exec line must be the quoted path followed by %u.
  EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nType=Application\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nName=Tarnwick Launcher\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nExec=\"" + self_path() + "\" %u\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nMimeType=x-scheme-handler/tarnwick;\n"), std::string::npos) << text;

  // The entry reads back the same way GIO will start it.
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
  ASSERT_NE(info, nullptr);
  // g_shell_parse_argv undoes the Exec quoting as a shell would. Argument zero must come back as
  // the bare path and the field code as an argument of its own. This test owns argv and frees it
  // with g_strfreev.
  gchar** argv = nullptr;
  ASSERT_TRUE(
      g_shell_parse_argv(g_app_info_get_commandline(G_APP_INFO(info)), nullptr, &argv, nullptr));
  ASSERT_EQ(g_strv_length(argv), 2u);
  EXPECT_EQ(std::string(argv[0]), self_path());
  EXPECT_EQ(std::string(argv[1]), "%u");
  g_strfreev(argv);
  g_object_unref(info);

  // FALSE does not require the handler to support URIs. The returned reference is released after
  // the id is checked.
  GAppInfo* handler = g_app_info_get_default_for_type("x-scheme-handler/tarnwick", FALSE);
  ASSERT_NE(handler, nullptr);
  EXPECT_STREQ(g_app_info_get_id(handler), "tarnwick-launcher-handler.desktop");
  g_object_unref(handler);

  // The default must also be written to the session's mimeapps.list, not just be known to GIO in
  // memory.
  const std::string mimeapps =
      read_file(std::filesystem::path(session.config_home()) / "mimeapps.list");
  EXPECT_NE(mimeapps.find("x-scheme-handler/tarnwick=tarnwick-launcher-handler.desktop"),
            std::string::npos)
      << mimeapps;
  // GIO kept no copy of its own of the entry.
  for (const auto& file : std::filesystem::directory_iterator(
           std::filesystem::path(session.data_home()) / "applications"))
    EXPECT_FALSE(file.path().filename().string().starts_with("userapp-")) << file.path();

  // Registering again rewrites the same entry.
  ASSERT_TRUE(service.register_scheme("tarnwick"));
  // A second registration must leave the file exactly as the first one wrote it.
  EXPECT_EQ(read_file(entry), text);
}

TEST(UrlScheme, RefusesAnInvalidScheme) {
  UrlSchemeService service({"tarnwick"}, {self_path()}, desktop());
  // The space makes the scheme invalid, and the error quotes the scheme back as it was given.
  auto registered = service.register_scheme("tarn wick");
  ASSERT_FALSE(registered);
  EXPECT_EQ(registered.error(), "invalid URL scheme \"tarn wick\"");
}

// Only arguments after the program path count, and the scheme matches in any case. The bare scheme
// name without :// and links of other schemes are skipped. When nothing matches, the result is no
// value rather than an empty list.
TEST(UrlScheme, StartLinksAreTheLinksOfHandledSchemesAmongTheArguments) {
  UrlSchemeService none({"tarnwick"}, {"/prog", "--flag", "https://example.com/"}, desktop());
  EXPECT_FALSE(none.start_links().has_value());
  UrlSchemeService some(
      {"tarnwick"},
      {"/prog", "tarnwick://account", "word", "TARNWICK://replay/ab-1", "tarnwick", "other://x"},
      desktop());
  EXPECT_EQ(some.start_links(),
            (std::vector<std::string>{"tarnwick://account", "TARNWICK://replay/ab-1"}));
  // The program path itself is never a link.
  UrlSchemeService path_only({"tarnwick"}, {"tarnwick://account"}, desktop());
  EXPECT_FALSE(path_only.start_links().has_value());
}

// One argument list for App::handle_cli_arguments, and whether a deep-link event should result
// from it.
struct LinkCase {
  std::vector<std::string> args;
  bool delivered;
};

TEST(UrlScheme, ALaterStartDeliversALinkOnlyForThePathAndExactlyOneLink) {
  // Delivery needs the program path plus exactly one more argument that is a valid link of the
  // handled scheme, in any case. A repeated link, an extra flag before or after it, an empty
  // argument or a malformed link delivers nothing. An empty list has no program path at all.
  const std::vector<LinkCase> cases = {
      {{"/prog"}, false},
      {{}, false},
      {{"/prog", "tarnwick://account"}, true},
      {{"/prog", "tarnwick://replay/abc_DEF-123"}, true},
      {{"/prog", "Tarnwick://Account"}, true},
      {{"/prog", "tarnwick://account", "tarnwick://account"}, false},
      {{"/prog", "tarnwick://account", "--verbose"}, false},
      {{"/prog", "--self-test", "tarnwick://account"}, false},
      {{"/prog", "account"}, false},
      {{"/prog", "https://tarnwick.example/account"}, false},
      {{"/prog", "tarnwickx://account"}, false},
      {{"/prog", ""}, false},
      {{"/prog", "tarnwick://bad host/%zz"}, false},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh App, so an event from an earlier case cannot reach this case's
    // listener.
    AppServices services;
    services.url_scheme = std::make_unique<UrlSchemeService>(
        std::vector<std::string>{"tarnwick"}, std::vector<std::string>{"/prog"}, desktop());
    auto app = std::make_shared<App>(MainLoopGate::create(), std::make_shared<EventHub>(),
                                     std::map<std::type_index, std::shared_ptr<void>>{},
                                     std::move(services));
    std::vector<Json> events;
    std::thread::id handler_thread;
    // The listener records each payload and the thread it ran on. The captured references stay
    // valid because the caller thread is joined before they are read.
    app->listen("deep-link://new-url", [&](const Json& payload) {
      events.push_back(payload);
      handler_thread = std::this_thread::get_id();
    });
    // Delivered on the calling thread, as the single-instance thread calls it.
    std::thread caller([&] { app->handle_cli_arguments(c.args); });
    // The id is read before join, because a joined std::thread reports a default id.
    const auto caller_id = caller.get_id();
    caller.join();
    if (c.delivered) {
      ASSERT_EQ(events.size(), 1u) << ::testing::PrintToString(c.args);
      // The payload is a one-element array holding the link exactly as given, with its case kept.
      EXPECT_EQ(events[0], Json::array({c.args[1]}));
      EXPECT_EQ(handler_thread, caller_id);
    } else {
      EXPECT_TRUE(events.empty()) << ::testing::PrintToString(c.args);
    }
  }
}

// Builds an App with only the opener flag set by this test. open_url either goes to the desktop or
// refuses with its not-set-up text.
std::shared_ptr<App> app_with(bool opener) {
  AppServices services;
  services.opener = opener;
  return std::make_shared<App>(MainLoopGate::create(), std::make_shared<EventHub>(),
                               std::map<std::type_index, std::shared_ptr<void>>{},
                               std::move(services));
}

TEST(Opener, OpensWithTheDesktopsDefaultHandler) {
  auto& session = PrivateSession::get();
  const auto folder = std::filesystem::path(session.data_home()) / "applications";
  // The handler is a desktop entry in the session's applications folder. Its Exec runs sh so that
  // the %u argument becomes $1, which is written to opened.txt without a newline. The doubled %%
  // is how an Exec line writes a literal percent sign.
  std::filesystem::create_directories(folder);
  const auto opened = std::filesystem::path(session.root()) / "opened.txt";
  // The test's own handler of a scheme of its own: it writes down the address it was given.
  {
    std::ofstream entry(folder / "tw-opener-test.desktop");
    entry << "[Desktop Entry]\nType=Application\nName=Opener test\n"
          << "Exec=/bin/sh -c 'printf %%s \"$1\" > " << opened.string() << "' sh %u\n"
          << "MimeType=x-scheme-handler/twopenertest;\n";
  }
  GDesktopAppInfo* info =
      g_desktop_app_info_new_from_filename((folder / "tw-opener-test.desktop").c_str());
  ASSERT_NE(info, nullptr);
  // The entry is made the default for the test's own scheme through GIO directly, not through
  // UrlSchemeService.
  ASSERT_TRUE(g_app_info_set_as_default_for_type(G_APP_INFO(info), "x-scheme-handler/twopenertest",
                                                 nullptr));
  g_object_unref(info);

  // GIO notices a new desktop entry through a file monitor: wait until it knows the handler.
  for (int i = 0; i < 250; ++i) {
    // TRUE requires URI support here. The poll stops after 250 tries 20 ms apart, about five
    // seconds, and the test goes on either way.
    GAppInfo* handler = g_app_info_get_default_for_type("x-scheme-handler/twopenertest", TRUE);
    if (handler) {
      g_object_unref(handler);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  auto app = app_with(true);
  // The address holds a space, quotes and an ampersand, so it must survive both the Exec quoting
  // and the shell unchanged.
  auto status = app->open_url("twopenertest://page/a b?x=1&y='2'");
  ASSERT_TRUE(status) << status.error();
  std::string text;
  // The handler runs in a process of its own, so the file is polled up to 250 times, 20 ms apart,
  // until it has content.
  for (int i = 0; i < 250 && text.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    text = read_file(opened);
  }
  EXPECT_EQ(text, "twopenertest://page/a b?x=1&y='2'");
}

TEST(Opener, FailureIsTheDesktopsErrorText) {
  auto app = app_with(true);
  // No handler exists for this scheme, so the desktop's own error text comes back. Only that the
  // text is non-empty is checked, since the wording comes from GIO.
  auto status = app->open_url("twnohandler://nothing");
  ASSERT_FALSE(status);
  EXPECT_FALSE(status.error().empty());
  // With the opener off, open_url refuses with a fixed text and never asks the desktop.
  auto off = app_with(false)->open_url("https://example.com/");
  ASSERT_FALSE(off);
  EXPECT_EQ(off.error(), "the opener is not set up");
}

}  // namespace
}  // namespace tw::shell::testing

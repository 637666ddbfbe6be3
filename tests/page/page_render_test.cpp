// The built page in a real web view, served from the compiled-in tables under the release policy:
// the script runs, the fonts and the picture load, the body font draws the status messages'
// arrow itself, the layout fits the 960 x 600 window, and an inline script does not run. A
// screenshot goes to the build's test-artifacts folder.
#include <cairo.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "shell/embedded_page.h"
#include "support/brotli_text.h"

namespace {

// Every page URL uses this scheme. It is registered below as secure and CORS-enabled, so the
// policy's 'self' covers the page files.
constexpr const char* kScheme = "tarnwick-page-test";

const char* content_type(std::string_view path) {
  // The extension is the text after the last dot. With no dot, rfind gives npos and npos + 1 wraps
  // to 0, so the whole path is compared and falls through to text/plain. For "/fonts/a.ttf", ext
  // is "ttf".
  const auto ext = path.substr(path.rfind('.') + 1);
  if (ext == "html") return "text/html";
  if (ext == "js") return "text/javascript";
  if (ext == "css") return "text/css";
  if (ext == "ttf") return "font/ttf";
  if (ext == "webp") return "image/webp";
  return "text/plain";
}

// The release policy as the launcher sends it, with the page's script hash.
std::string release_policy(const tw::shell::PageTables& tables) {
  // Each script hash from the tables is allowed next to 'self', so only page files and hashed
  // inline scripts can run; connect-src allows only ipc:.
  std::string script_src = "script-src 'self'";
  for (const auto& hash : tables.script_hashes) script_src += " " + hash;
  return "default-src 'self'; " + script_src +
         "; style-src 'self'; img-src 'self' data:; font-src 'self'; connect-src ipc:; "
         "object-src 'none'; base-uri 'none'; frame-ancestors 'none'; form-action 'none'";
}

struct Server {
  // Tables and policy are computed once and live as long as the scheme handler, which reads them
  // through user data.
  tw::shell::PageTables tables = tw::shell::embedded_page_tables();
  std::string policy = release_policy(tables);
};

void serve(WebKitURISchemeRequest* request, gpointer data) {
  auto* server = static_cast<Server*>(data);
  // Paths are matched exactly against the tables, and the first match answers.
  const std::string path = webkit_uri_scheme_request_get_path(request);
  for (const auto& file : server->tables.files) {
    if (file.path != path) continue;
    auto bytes = tw::test::brotli_text(file.brotli);
    // A failed decompression leaves the loop and answers not found, like an unknown path.
    if (!bytes) break;
    // The decompressed text is moved to the heap and handed to GBytes with a free function, so it
    // lives as long as the stream reading it, past the end of this call.
    auto* copy = new std::string(std::move(*bytes));
    GBytes* owned = g_bytes_new_with_free_func(
        copy->data(), copy->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, copy);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(owned);
    // The stream holds its own reference to the bytes, so this one can be dropped now.
    g_bytes_unref(owned);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(copy->size()));
    webkit_uri_scheme_response_set_content_type(response, content_type(path));
    // The policy header goes only on the HTML response, the document it governs.
    if (path.ends_with(".html")) {
      SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
      soup_message_headers_append(headers, "Content-Security-Policy", server->policy.c_str());
      webkit_uri_scheme_response_set_http_headers(response, headers);
    }
    webkit_uri_scheme_request_finish_with_response(request, response);
    // The local references are dropped only after the request is finished with the response.
    g_object_unref(response);
    g_object_unref(stream);
    return;
  }
  // Unknown paths and failed decodes both end with G_IO_ERROR_NOT_FOUND.
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not a page file");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// Runs in the page once it has loaded; answers the facts the test checks as JSON text.
constexpr const char* kProbe = R"js(
  await document.fonts.ready;
  const rect = (selector) => document.querySelector(selector).getBoundingClientRect();
  const backdrop = getComputedStyle(document.querySelector(".backdrop"), "::before");
  const picture = new Image();
  picture.src = backdrop.backgroundImage.replace(/^url\("?|"?\)$/g, "");
  await picture.decode();
  let violations = 0;
  document.addEventListener("securitypolicyviolation", () => violations++);
  const inline = document.createElement("script");
  inline.textContent = "window.inlineRan = true;";
  document.head.append(inline);
  await new Promise((resolve) => setTimeout(resolve, 50));
  const faces = [...document.fonts].map((f) => `${f.family} ${f.weight} ${f.status}`).sort();
  // A text drawn from the page font measures the same whatever fallback stands behind it.
  const canvas = document.createElement("canvas").getContext("2d");
  const width = (font, text) => ((canvas.font = font), canvas.measureText(text).width);
  const fromBodyFont = (text) =>
    width(`16px "Alegreya Sans", monospace`, text) === width(`16px "Alegreya Sans", serif`, text);
  const shell = rect(".shell"), account = rect(".account"), panel = rect(".panel");
  const footer = rect(".footer");
  return JSON.stringify({
    script: document.documentElement.dataset.script ?? null,
    inlineRan: window.inlineRan === true,
    violations,
    faces,
    cinzel: document.fonts.check('700 64px "Cinzel"'),
    alegreya: document.fonts.check('700 18px "Alegreya Sans"'),
    fallbacksDiffer: width("16px monospace", "\u2192") !== width("16px serif", "\u2192"),
    arrowFromBodyFont: fromBodyFont("\u2192"),
    picture: [picture.naturalWidth, picture.naturalHeight],
    viewport: [innerWidth, innerHeight],
    scroll: [document.documentElement.scrollWidth, document.documentElement.scrollHeight],
    shellBottom: shell.bottom,
    gapAccountPanel: panel.top - account.bottom,
    gapPanelFooter: footer.top - panel.bottom,
    footerBottom: footer.bottom,
    panelColumns: getComputedStyle(document.querySelector(".panel")).gridTemplateColumns,
    headingFont: getComputedStyle(document.querySelector(".brand h1")).fontFamily,
    bodyFont: getComputedStyle(document.body).fontFamily,
  });
)js";

struct PageRun {
  // State shared with the C callbacks through user data. The loop runs twice, once for the probe
  // and once for the snapshot, and each callback that ends a wait quits it. timeout is zeroed when
  // the timer fires so cleanup does not remove a source that is gone.
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  guint timeout = 0;
  std::string result;
  std::string error;
};

TEST(PageRender, BuiltPageRendersUnderTheReleasePolicy) {
  // WebKitGTK needs a display; without one the test stops here.
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display (run under Xvfb)";
  Server server;
  // An ephemeral context keeps no website data on disk, so runs do not see each other's state.
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  webkit_web_context_register_uri_scheme(context, kScheme, serve, &server, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 960, 600);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);

  PageRun run;
  g_signal_connect(view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView* web_view, WebKitLoadEvent event, gpointer data) {
                     // load-changed fires for each load stage; the probe runs only once loading
                     // has finished.
                     if (event != WEBKIT_LOAD_FINISHED) return;
                     // The probe text runs as the body of an async function, which is why it may
                     // use await. Its returned promise is resolved before the callback fires.
                     webkit_web_view_call_async_javascript_function(
                         web_view, kProbe, -1, nullptr, nullptr, nullptr, nullptr,
                         +[](GObject* source, GAsyncResult* result, gpointer data) {
                           auto* run = static_cast<PageRun*>(data);
                           GError* error = nullptr;
                           JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                               WEBKIT_WEB_VIEW(source), result, &error);
                           // A value is the probe's JSON string. An error keeps the message and
                           // leaves result empty, which the assertion after the loop reports.
                           if (value) {
                             char* text = jsc_value_to_string(value);
                             run->result = text;
                             g_free(text);
                             g_object_unref(value);
                           } else {
                             run->error = error->message;
                             g_error_free(error);
                           }
                           g_main_loop_quit(run->loop);
                         },
                         data);
                   }),
                   &run);
  // Ends the wait if the probe never answers, recording an error instead of hanging.
  run.timeout = g_timeout_add_seconds(
      30,
      +[](gpointer data) {
        auto* run = static_cast<PageRun*>(data);
        run->error = "the page did not finish in 30 s";
        run->timeout = 0;
        g_main_loop_quit(run->loop);
        return G_SOURCE_REMOVE;
      },
      &run);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view),
                           (std::string(kScheme) + "://page/index.html").c_str());
  // Blocks until the probe callback or the timeout quits the loop.
  g_main_loop_run(run.loop);
  ASSERT_EQ(run.error, "");

  const auto facts = nlohmann::json::parse(run.result);
  EXPECT_EQ(facts["script"], "loaded") << "the module script ran under the policy";
  EXPECT_EQ(facts["inlineRan"], false) << "an inline script must not run";
  // Viewport and scroll both at 960 x 600 means the page fits with no overflow in either
  // direction.
  EXPECT_EQ(facts["viewport"], nlohmann::json({960, 600}));
  EXPECT_EQ(facts["scroll"], nlohmann::json({960, 600})) << "nothing scrolls";
  EXPECT_EQ(facts["picture"], nlohmann::json({1280, 720}));
  EXPECT_TRUE(facts["cinzel"].get<bool>());
  EXPECT_TRUE(facts["alegreya"].get<bool>());
  // The arrow test proves nothing unless monospace and serif draw U+2192 at different widths. When
  // they do, equal widths under both stacks mean the body font drew it.
  EXPECT_TRUE(facts["fallbacksDiffer"].get<bool>()) << "the arrow check needs two unlike fallbacks";
  EXPECT_TRUE(facts["arrowFromBodyFont"].get<bool>()) << "U+2192 comes from a fallback font";
  // Each entry reads family, weight and status; every one must have loaded, and there must be
  // exactly four.
  for (const auto& face : facts["faces"]) {
    EXPECT_NE(face.get<std::string>().find("loaded"), std::string::npos) << face;
  }
  EXPECT_EQ(facts["faces"].size(), 4u);
  EXPECT_EQ(facts["shellBottom"], 600);
  EXPECT_EQ(facts["gapAccountPanel"], 12);
  EXPECT_EQ(facts["gapPanelFooter"], 12);
  // The footer must end at least 18 px above the window's bottom edge.
  EXPECT_LE(facts["footerBottom"].get<double>(), 600 - 18);
  // Only the first track is checked: the panel's first column is 200px.
  EXPECT_EQ(facts["panelColumns"].get<std::string>().substr(0, 5), "200px");
  // rfind with position 0 tests that the family list starts with the given name.
  EXPECT_EQ(facts["headingFont"].get<std::string>().rfind("Cinzel", 0), 0u) << facts["headingFont"];
  EXPECT_EQ(facts["bodyFont"].get<std::string>().rfind("\"Alegreya Sans\"", 0), 0u)
      << facts["bodyFont"];

  // A picture of the page for people to look at.
  webkit_web_view_get_snapshot(
      WEBKIT_WEB_VIEW(view), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        // The same loop is reused for the snapshot. It quits whether or not a surface came back,
        // and the 30 s timer, if still pending, can also end this wait.
        auto* run = static_cast<PageRun*>(data);
        cairo_surface_t* surface =
            webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        if (surface) {
          // TW_BINARY_DIR is a macro supplied by the build.
          const auto folder = std::filesystem::path(TW_BINARY_DIR) / "test-artifacts";
          std::filesystem::create_directories(folder);
          cairo_surface_write_to_png(surface, (folder / "page-render.png").c_str());
          cairo_surface_destroy(surface);
        }
        g_main_loop_quit(run->loop);
      },
      &run);
  g_main_loop_run(run.loop);

  // A timer that has not fired is removed, so it cannot touch run after the test returns.
  if (run.timeout != 0) g_source_remove(run.timeout);
  // The window and its view are destroyed before the context they use is released.
  gtk_widget_destroy(window);
  g_object_unref(context);
  g_main_loop_unref(run.loop);
}

}  // namespace

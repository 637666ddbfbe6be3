/*
 * Starts the GTK window application and runs it until its main loop ends. It opens the display,
 * makes a random bridge token and builds the bridge script from it, then serves the page files
 * over the page scheme, passing along a hash source of that script with the configured policy. An
 * IPC router that holds the token, the allowed commands and the registration's handler is joined
 * to an App, and the App gets one WebWindow for each configured window marked to be created. Once
 * building is done, whether it worked or not, the gate is closed, the windows are closed and the
 * icon and web context are released before the exit code or error is returned.
 */
#include "shell/app_registration.h"

#include <gtk/gtk.h>
#include <sys/random.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <map>

#include "base/log.h"
#include "base/sys_error.h"
#include "shell/app.h"
#include "shell/bridge_script.h"
#include "shell/event_hub.h"
#include "shell/ipc_router.h"
#include "shell/main_loop.h"
#include "shell/origins.h"
#include "shell/page_files.h"
#include "shell/web_memory.h"
#include "shell/web_window.h"

namespace tw::shell {
namespace {

constexpr std::string_view kLogTarget = "tarnwick_shell";

// Fills 16 bytes from getrandom, retrying on EINTR and carrying on after short reads, and answers
// them as 32 lowercase hex characters; any other error fails.
Result<std::string> random_token() {
  unsigned char bytes[16];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("no random bytes for the page bridge: " + sys_error_text(errno));
    got += static_cast<size_t>(n);
  }
  // Each byte gives two characters, high nibble first, so the byte 0xa5 becomes "a5".
  static const char* kHex = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    token += kHex[b >> 4];
    token += kHex[b & 15];
  }
  return token;
}

// The body is moved to the heap and freed by the GBytes free function, so its bytes stay valid for
// as long as WebKit reads the stream; the local references are dropped only after the request is
// finished.
void finish_with(WebKitURISchemeRequest* request, guint status, const char* reason,
                 std::string body, const std::string& content_type,
                 const std::optional<std::string>& policy) {
  auto* held = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      held->data(), held->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, held);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, status, reason);
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  if (policy) soup_message_headers_append(headers, "Content-Security-Policy", policy->c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// data is the heap shared_ptr handed over at registration. A URI outside the page origin, or a
// path that cannot be unescaped, gets an empty 404; a failed serve is logged and gets an empty
// 500; otherwise the file is sent with its own type and policy.
void serve_page_file(WebKitURISchemeRequest* request, gpointer data) {
  const auto& files = **static_cast<std::shared_ptr<PageFileService>*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::optional<Result<ServedFile>> served;
  if (is_page_origin_uri(uri)) {
    if (gchar* path = g_uri_unescape_string(webkit_uri_scheme_request_get_path(request), nullptr)) {
      served = files.serve(path);
      g_free(path);
    }
  }
  if (!served) return finish_with(request, 404, "Not Found", "", "text/plain", std::nullopt);
  if (!*served) {
    log::error(kLogTarget, "page file {}: {}", uri, served->error());
    return finish_with(request, 500, "Internal Server Error", "", "text/plain", std::nullopt);
  }
  ServedFile& file = served->value();
  finish_with(request, 200, "OK", std::move(file.body), file.content_type,
              file.content_security_policy);
}

// Answers a new pixbuf reference that the caller must unref, or null when the data is empty or
// cannot be read.
GdkPixbuf* window_icon(std::string_view data) {
  if (data.empty()) return nullptr;
  static constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";
  if (data.starts_with(kPngSignature)) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    GdkPixbuf* pixbuf = nullptr;
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(data.data()), data.size(),
                                nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
      pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
      if (pixbuf) g_object_ref(pixbuf);
    }
    g_object_unref(loader);
    return pixbuf;
  }
  // Raw RGBA of a square icon (32 by 32 is 4,096 bytes).
  int side = 1;
  while (static_cast<size_t>(side) * side * 4 < data.size()) ++side;
  // The search stops at the first side whose square holds the data, so 4,100 bytes stops at side
  // 33 (4,356 bytes) and is refused.
  if (static_cast<size_t>(side) * side * 4 != data.size()) return nullptr;
  // g_bytes_new copies the data, so the pixbuf does not depend on the caller's view.
  GBytes* bytes = g_bytes_new(data.data(), data.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, side, side, side * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

// Reads plugins["deep-link"]["desktop"]["schemes"]; a missing or mistyped level gives an empty
// list, and entries that are not strings are skipped.
std::vector<std::string> configured_schemes(const Json& plugins) {
  std::vector<std::string> schemes;
  if (!plugins.is_object()) return schemes;
  auto deep_link = plugins.find("deep-link");
  if (deep_link == plugins.end() || !deep_link->is_object()) return schemes;
  auto desktop = deep_link->find("desktop");
  if (desktop == deep_link->end() || !desktop->is_object()) return schemes;
  auto list = desktop->find("schemes");
  if (list == desktop->end() || !list->is_array()) return schemes;
  for (const auto& s : *list)
    if (s.is_string()) schemes.push_back(s.get<std::string>());
  return schemes;
}

// An empty url gives the origin plus "/index.html"; a page-origin URI is kept as it is; any other
// string with a colon is refused; a plain path such as "app/main.html" becomes the origin plus
// "/app/main.html".
Result<std::string> start_uri_of(const WindowConfig& window) {
  if (window.url.empty()) return std::string(kPageOrigin) + "/index.html";
  if (is_page_origin_uri(window.url.c_str())) return window.url;
  if (window.url.find(':') != std::string::npos)
    return fail("window " + tw::quoted(window.label) + ": the page must come from the page files");
  std::string path = window.url;
  if (!path.starts_with("/")) path = "/" + path;
  return std::string(kPageOrigin) + path;
}

}  // namespace

Result<int> run_window_app(AppRegistration& registration, AppContext context,
                           std::vector<std::string> argv) {
  // Must come first: every later GTK and WebKit call needs the display.
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");

  auto gate = MainLoopGate::create();
  auto events = std::make_shared<EventHub>();
  auto random = random_token();
  if (!random) return fail(random.error());
  const std::string token = std::move(*random);
  const std::string bridge = bridge_script(token);

  auto files = std::make_shared<PageFileService>(
      context.page, context.config.csp, std::vector<std::string>{sha256_source_token(bridge)});

  WebKitWebContext* web_context = make_single_page_context();
  const std::string scheme(kPageScheme);
  // The scheme owns a heap copy of the shared_ptr, deleted by the destroy callback, which keeps
  // the file service alive for as long as the context holds the handler.
  webkit_web_context_register_uri_scheme(
      web_context, scheme.c_str(), serve_page_file, new std::shared_ptr<PageFileService>(files),
      [](gpointer p) { delete static_cast<std::shared_ptr<PageFileService>*>(p); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  IpcRouter::Settings ipc;
  // The router gets the same token that is built into the bridge script.
  ipc.bridge_token = token;
  ipc.allowed_commands.insert(context.page.allowed_commands.begin(),
                              context.page.allowed_commands.end());
  ipc.app_version = context.config.version;
  ipc.updater = registration.updater;
  auto router = std::make_shared<IpcRouter>(std::move(ipc), events, registration.handler);

  AppServices services;
  services.opener = registration.opener;
  services.restart_program = registration.restart_program;
  if (registration.url_scheme) {
    // Named after the package name, or after the main binary when there is none, with
    // "-handler.desktop" appended.
    const std::string entry =
        (context.package.package_name.empty() ? context.config.main_binary_name
                                              : context.package.package_name) +
        "-handler.desktop";
    services.url_scheme = std::make_unique<UrlSchemeService>(
        configured_schemes(context.config.plugins), argv,
        UrlSchemeService::Desktop{context.config.product_name, entry});
  }
  auto app =
      std::make_shared<App>(gate, events, std::move(registration.states), std::move(services));
  // Set only after both objects exist, since the App is built after the router.
  router->set_app(app);

  // One icon is shared by every window, borrowed by each, and released below only after the
  // windows are closed.
  GdkPixbuf* icon = window_icon(context.default_window_icon_png);
  Status built;
  // A bad start URI stops the loop, and windows already added are still closed below.
  for (const auto& config : context.config.windows) {
    if (!config.create) continue;
    auto uri = start_uri_of(config);
    if (!uri) {
      built = fail(uri.error());
      break;
    }
    WebWindow::Parts parts;
    parts.config = config;
    parts.context = web_context;
    parts.bridge_script = bridge;
    parts.start_uri = uri.value();
    parts.gate = gate;
    parts.router = router;
    parts.events = events;
    parts.icon = icon;
    // The window holding this callback is owned by the App, so a weak pointer keeps the callback
    // from keeping the App alive; once the App is gone the callback does nothing.
    std::weak_ptr<App> weak = app;
    parts.on_closed = [weak] {
      if (auto a = weak.lock()) a->window_closed();
    };
    app->add_window(WebWindow::create(std::move(parts)));
  }

  // Setup runs only after every window is built, and its failure skips the loop.
  if (built && registration.setup) built = registration.setup(*app);
  if (built) {
    // Attached only when both hooks are set; the callback holds the App by shared pointer.
    if (registration.attach_second_start && registration.second_start) {
      auto callback = registration.second_start;
      registration.attach_second_start(
          [app, callback](std::vector<std::string> args, std::string cwd) {
            callback(*app, std::move(args), std::move(cwd));
          });
    }
    app->run_loop();
  }

  // Release whoever waits on the loop before the builder stops the single-instance thread.
  gate->close();
  // The windows are closed before the icon and web context they use are released.
  app->close_windows();
  if (icon) g_object_unref(icon);
  g_object_unref(web_context);
  // On failure neither the restart request nor the exit code is reported.
  if (!built) return fail(built.error());
  registration.restart_requested = app->restart_requested();
  return app->exit_code();
}

}  // namespace tw::shell

// Moves the context and argv out of the caller's objects and writes the outcome through the result
// pointer.
extern "C" void tw_shell_run_window_app(tw::shell::AppRegistration* registration,
                                        tw::shell::AppContext* context,
                                        std::vector<std::string>* argv, tw::Result<int>* result) {
  *result = tw::shell::run_window_app(*registration, std::move(*context), std::move(*argv));
}

/*
 * Builds and runs the GTK window that holds one WebKit view of the launcher's page. Script
 * messages from the page go to the router, navigation is kept to the page origin, and a crashed
 * page is loaded again. create builds the window and view, a PageQueue evaluates scripts through
 * the view, and WebWindowSignals holds the static C handlers that receive the WebWindow as data.
 * Public methods go through on_main, which runs the GTK work on the main loop through parts_.gate
 * and waits for it; call_in_page posts a script function call and waits up to 20 s. The destroy
 * signal clears window_ and view_, and later steps check them before touching GTK.
 */
#include "shell/web_window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <condition_variable>
#include <mutex>

#include "base/log.h"
#include "shell/bridge_script.h"
#include "shell/origins.h"
#include "shell/web_memory.h"

namespace tw::shell {
namespace {

constexpr std::string_view kLogTarget = "tarnwick_shell";
constexpr const char* kWindowClosed = "the window is closed";
constexpr const char* kApplicationEnding = "the application is ending";
// A passing crash is mended by loading the page again; a page that crashes at every start stops
// after a few tries instead of starting a web process after another for ever.
constexpr std::size_t kCrashReloads = 3;
constexpr std::chrono::seconds kCrashReloadSpan{60};

// Takes ownership of the error and clears it; a null error gives a fallback text.
std::string gerror_text(GError* error) {
  std::string text = error ? error->message : "unknown error";
  g_clear_error(&error);
  return text;
}

}  // namespace

// The scheme and host must equal the page's exactly, with no port and no user info. A URI with the
// right host but ":8080" or "user@" is refused; the path and query are not checked.
bool is_page_origin_uri(const char* uri) {
  if (!uri) return false;
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return false;
  const char* scheme = g_uri_get_scheme(parsed);
  const char* host = g_uri_get_host(parsed);
  const bool ok = scheme && host && kPageScheme == scheme && kPageHost == host &&
                  g_uri_get_port(parsed) == -1 && !g_uri_get_userinfo(parsed);
  g_uri_unref(parsed);
  return ok;
}

// The C signal handlers, with the window as their data.
struct WebWindowSignals {
  static gboolean message(WebKitUserContentManager*, JSCValue* value,
                          WebKitScriptMessageReply* reply, gpointer data) {
    auto* self = static_cast<WebWindow*>(data);
    // The message is refused unless it is a string and the view still exists. Only then does the
    // router decide, and an empty refusal means it accepted the message.
    std::optional<std::string> refusal = std::string("malformed message refused");
    if (jsc_value_is_string(value) && self->view_) {
      gchar* text = jsc_value_to_string(value);
      // The router learns the window's label, whether the view is at the page origin now, and the
      // queue that answers go back through.
      IpcSender sender{self->label(), self->at_page_origin(), self->queue_};
      refusal = self->parts_.router->receive(sender, text);
      g_free(text);
    }
    if (refusal) {
      webkit_script_message_reply_return_error_message(reply, refusal->c_str());
    } else {
      JSCValue* null_value = jsc_value_new_null(jsc_value_get_context(value));
      webkit_script_message_reply_return_value(reply, null_value);
      g_object_unref(null_value);
    }
    // TRUE tells WebKit the reply is handled here; either an error or null has been returned on
    // it.
    return TRUE;
  }

  // Nothing replaces the page: a dropped file, a link or a script may not take the view to
  // another origin, and no new view is opened.
  static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                WebKitPolicyDecisionType type, gpointer) {
    switch (type) {
      case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        // WebKitGTK asks for frames as well, and a script message does not say which frame
        // sent it, so no frame gets a document of its own: the page has none. Only the page's
        // own files load (a frame of them has no bridge and no token); about:srcdoc, data:,
        // blob: and every other address are refused.
        if (is_page_origin_uri(uri)) {
          webkit_policy_decision_use(decision);
        } else {
          log::warn(kLogTarget, "navigation to {} refused", uri ? uri : "(none)");
          webkit_policy_decision_ignore(decision);
        }
        return TRUE;
      }
      case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        webkit_policy_decision_ignore(decision);
        return TRUE;
      // A response the view cannot show is ignored rather than downloaded. Returning FALSE lets
      // WebKit's default handling decide every other response.
      case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
        if (!webkit_response_policy_decision_is_mime_type_supported(
                WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
          webkit_policy_decision_ignore(decision);
          return TRUE;
        }
        return FALSE;
    }
    return FALSE;
  }

  // Returning no view means no new window opens, even from a path the new-window decision does not
  // cover.
  static GtkWidget* create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  static void load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<WebWindow*>(data);
    // Each finished load schedules an idle memory release, which replaces one still waiting.
    if (event == WEBKIT_LOAD_FINISHED) release_after_page_shown(self->view_);
    if (event != WEBKIT_LOAD_COMMITTED) return;
    // A new document: what was meant for the old one (answers, listeners) goes away with it.
    self->queue_->start_new_page();
    self->parts_.events->drop_page(self->label());
  }

  static void web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                     gpointer data) {
    auto* self = static_cast<WebWindow*>(data);
    cancel_idle_release(self->view_);
    // The launcher asked for this end itself, so no reload follows and no crash is counted.
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) {
      // Asked for by the launcher itself, which then decides what the window shows.
      log::info(kLogTarget, "the web process ended (on request)");
      return;
    }
    log::error(kLogTarget, "the web process ended ({})",
               reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "ran out of memory");
    self->reload_after_crash();
  }

  static gboolean window_state(GtkWidget* widget, GdkEventWindowState* event, gpointer data) {
    auto* self = static_cast<WebWindow*>(data);
    // A window that may not be maximised is put back at once whenever the window manager maximises
    // it.
    if (!self->parts_.config.maximizable && (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED))
      gtk_window_unmaximize(GTK_WINDOW(widget));
    // Focus clears the urgency hint set by request_user_attention_informational.
    if (event->new_window_state & GDK_WINDOW_STATE_FOCUSED)
      gtk_window_set_urgency_hint(GTK_WINDOW(widget), FALSE);
    return FALSE;
  }

  // The size hints are advice that a window manager follows; without one (or against one
  // that ignores them) the window is put back to the size it was first shown at.
  static gboolean configured(GtkWidget* widget, GdkEventConfigure* event, gpointer data) {
    auto* self = static_cast<WebWindow*>(data);
    if (self->parts_.config.resizable) return FALSE;
    // A fixed width of 0 means no configure event has been seen yet; the first size becomes the
    // size that is enforced.
    if (self->fixed_width_ == 0) {
      self->fixed_width_ = event->width;
      self->fixed_height_ = event->height;
    } else if (event->width != self->fixed_width_ || event->height != self->fixed_height_) {
      gdk_window_resize(gtk_widget_get_window(widget), self->fixed_width_, self->fixed_height_);
    }
    return FALSE;
  }

  static void destroyed(GtkWidget*, gpointer data) {
    auto* self = static_cast<WebWindow*>(data);
    // Cleared first, so work already queued for this window sees it closed instead of touching
    // destroyed widgets.
    self->window_ = nullptr;
    self->view_ = nullptr;
    self->queue_->detach();
    self->parts_.events->drop_page(self->label());
    if (self->parts_.on_closed) self->parts_.on_closed();
  }

  static void evaluated(GObject* source, GAsyncResult* result, gpointer data) {
    // The completion is owned here and called whether evaluation succeeded or not, so the queue
    // moves on to its next script.
    std::unique_ptr<std::function<void()>> done(static_cast<std::function<void()>*>(data));
    GError* error = nullptr;
    JSCValue* value =
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (value) g_object_unref(value);
    if (error) log::debug(kLogTarget, "delivery to the page failed: {}", gerror_text(error));
    (*done)();
  }
};

std::shared_ptr<WebWindow> WebWindow::create(Parts parts) {
  // Whichever thread drops the last reference, the GTK window goes on the main loop. Once the
  // loop has ended nothing runs there any more: a window let go off the main thread then stays
  // until the process ends.
  std::shared_ptr<WebWindow> window(new WebWindow(std::move(parts)), [](WebWindow* w) {
    // The gate is copied before the delete, because deleting w destroys parts_ and the gate it
    // holds.
    std::shared_ptr<MainLoopGate> gate = w->parts_.gate;
    if (gate->on_main_thread())
      delete w;
    else
      gate->post([w] { delete w; });
  });
  // build runs after the shared_ptr exists, so weak_from_this and shared_from_this work from the
  // handlers it connects.
  window->build();
  return window;
}

WebWindow::~WebWindow() {
  // Detached first so the queue stops evaluating into a view that is about to go.
  if (queue_) queue_->detach();
  if (window_) {
    // The handlers are disconnected before the widget is destroyed; otherwise the destroy signal
    // would call destroyed, and on_closed, on a half-destroyed object.
    g_signal_handlers_disconnect_by_data(window_, this);
    if (view_) g_signal_handlers_disconnect_by_data(view_, this);
    gtk_widget_destroy(window_);
  }
}

void WebWindow::build() {
  const WindowConfig& config = parts_.config;

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(
      content, std::string(kIpcHandlerName).c_str(), nullptr);
  g_signal_connect(content,
                   ("script-message-with-reply-received::" + std::string(kIpcHandlerName)).c_str(),
                   G_CALLBACK(WebWindowSignals::message), this);
  // The bridge script is injected at document start, into the top frame only and only for URLs
  // under the page origin. Other documents therefore never get it.
  const std::string allowed = std::string(kPageOrigin) + "/*";
  const gchar* allow_list[] = {allowed.c_str(), nullptr};
  WebKitUserScript* bridge =
      webkit_user_script_new(parts_.bridge_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content, bridge);
  webkit_user_script_unref(bridge);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_javascript(settings, TRUE);
  apply_single_page_settings(settings);

  view_ =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", parts_.context,
                                   "user-content-manager", content, "settings", settings, nullptr));
  // The view holds its own references to the content manager and settings, so these local ones can
  // go.
  g_object_unref(content);
  g_object_unref(settings);

  auto self = this;
  queue_ =
      PageQueue::create(parts_.gate, [self](const std::string& script, std::function<void()> done) {
        // With the window closed, the completion runs at once so the queue does not stall waiting
        // for an evaluation that never starts.
        if (!self->view_) return done();
        webkit_web_view_evaluate_javascript(
            self->view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
            nullptr, WebWindowSignals::evaluated, new std::function<void()>(std::move(done)));
      });

  const Rgba& c = config.background_color;
  // Channels run 0–255 here and 0–1 for GDK; for example, 128 becomes about 0.502.
  GdkRGBA background{c.red / 255.0, c.green / 255.0, c.blue / 255.0, c.alpha / 255.0};
  webkit_web_view_set_background_color(view_, &background);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_set_title(window, config.title.c_str());
  // The size request sets the view's minimum size, and the default size sets the window's first
  // size; both use the configured dimensions.
  gtk_widget_set_size_request(GTK_WIDGET(view_), static_cast<int>(config.width),
                              static_cast<int>(config.height));
  gtk_window_set_default_size(window, static_cast<int>(config.width),
                              static_cast<int>(config.height));
  gtk_window_set_resizable(window, config.resizable);
  gtk_window_set_deletable(window, config.closable);
  gtk_window_set_decorated(window, config.decorations);
  gtk_window_set_accept_focus(window, TRUE);
  gtk_window_set_focus_on_map(window, config.focus);
  if (config.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  if (parts_.icon) gtk_window_set_icon(window, parts_.icon);

  // The window's own background shows the same colour before the view paints.
  GtkCssProvider* css = gtk_css_provider_new();
  // CSS rgba() takes colour channels from 0 to 255 and alpha from 0 to 1, so an alpha of 255 is
  // written as 1.000000.
  const std::string rule = "window { background-color: rgba(" + std::to_string(c.red) + "," +
                           std::to_string(c.green) + "," + std::to_string(c.blue) + "," +
                           std::to_string(c.alpha / 255.0) + "); }";
  gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);

  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

  g_signal_connect(view_, "decide-policy", G_CALLBACK(WebWindowSignals::decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(WebWindowSignals::create), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(WebWindowSignals::configured), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(WebWindowSignals::load_changed), this);
  g_signal_connect(view_, "web-process-terminated",
                   G_CALLBACK(WebWindowSignals::web_process_terminated), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(WebWindowSignals::window_state), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(WebWindowSignals::destroyed), this);

  // The load starts before the window is shown, so a visible window starts fetching the page at
  // once.
  load_start_page();
  if (config.visible) gtk_widget_show_all(window_);
}

void WebWindow::load_start_page() {
  webkit_web_view_load_uri(view_, parts_.start_uri.c_str());
}

// The native side is intact, so a new document of the start page runs its start sequence again;
// its commit drops what was meant for the old one (answers, channel messages, listeners).
void WebWindow::reload_after_crash() {
  const auto now = std::chrono::steady_clock::now();
  // Drops reloads at least one span old. With reloads at 0, 10 and 20 s, an end at 70 s drops the
  // first two (70 s and 60 s old), finds one left, and reloads.
  while (!crash_reloads_.empty() && now - crash_reloads_.front() >= kCrashReloadSpan)
    crash_reloads_.pop_front();
  if (crash_reloads_.size() >= kCrashReloads) {
    log::error(kLogTarget,
               "the page is not loaded again: its web process ended {} times within {} s",
               kCrashReloads + 1, kCrashReloadSpan.count());
    return;
  }
  crash_reloads_.push_back(now);
  // Queued, so the load starts once every handler of the signal has seen the ended process.
  parts_.gate->post([weak = weak_from_this()] {
    auto self = weak.lock();
    // A window freed or closed in the meantime, or an application that is ending, gets no load.
    if (self && self->view_ && !self->parts_.gate->ending()) self->load_start_page();
  });
}

bool WebWindow::at_page_origin() const {
  return view_ && is_page_origin_uri(webkit_web_view_get_uri(view_));
}

// ending() is checked both before posting and again on the main thread, because the application
// may start ending while the work waits. Holding self keeps the window alive until op has run.
Status WebWindow::on_main(const std::function<Status()>& op) {
  const auto& gate = parts_.gate;
  if (gate->ending()) return fail(kApplicationEnding);
  Status result = fail(kWindowClosed);
  auto self = shared_from_this();
  // The lambda captures by reference, which holds only because run_and_wait waits for it; a false
  // return means the loop ended without running it.
  if (!gate->run_and_wait([&] {
        if (gate->ending())
          result = fail(kApplicationEnding);
        else
          result = self->window_ ? op() : fail(kWindowClosed);
      }))
    return fail(kApplicationEnding);
  return result;
}

Status WebWindow::unminimize() {
  return on_main([this]() -> Status {
    gtk_window_deiconify(GTK_WINDOW(window_));
    return {};
  });
}

Status WebWindow::show() {
  return on_main([this]() -> Status {
    gtk_widget_show(window_);
    return {};
  });
}

Status WebWindow::set_focus() {
  return on_main([this]() -> Status {
    // The window is presented and then the view takes keyboard focus, so key presses reach the
    // page.
    gtk_window_present_with_time(GTK_WINDOW(window_), GDK_CURRENT_TIME);
    if (view_) gtk_widget_grab_focus(GTK_WIDGET(view_));
    return {};
  });
}

Result<bool> WebWindow::is_focused() {
  bool focused = false;
  Status status = on_main([&]() -> Status {
    focused = gtk_window_is_active(GTK_WINDOW(window_));
    return {};
  });
  if (!status) return fail(status.error());
  return focused;
}

Status WebWindow::request_user_attention_informational() {
  return on_main([this]() -> Status {
    gtk_window_set_urgency_hint(GTK_WINDOW(window_), TRUE);
    return {};
  });
}

// Acts on GTK directly, without on_main; once the window is destroyed, window_ is null and this
// does nothing.
void WebWindow::close() {
  if (window_) gtk_window_close(GTK_WINDOW(window_));
}

Result<Json> WebWindow::call_in_page(const std::string& body) {
  // Shared with the posted work, so a completion arriving after the timeout still writes into live
  // memory.
  struct Outcome {
    std::mutex mutex;
    std::condition_variable done_changed;
    bool done = false;
    std::optional<Result<Json>> result;
  };
  auto outcome = std::make_shared<Outcome>();
  auto finish = [outcome](Result<Json> r) {
    std::lock_guard lock(outcome->mutex);
    outcome->result.emplace(std::move(r));
    outcome->done = true;
    outcome->done_changed.notify_all();
  };
  auto self = shared_from_this();
  parts_.gate->post([self, body, finish] {
    // A closed window ends the call at once with the closed-window error.
    if (!self->view_) return finish(fail(kWindowClosed));
    using Finish = decltype(finish);
    webkit_web_view_call_async_javascript_function(
        self->view_, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr,
        nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
          // The heap copy of finish is freed here, after the result is handed over.
          std::unique_ptr<Finish> done(static_cast<Finish*>(data));
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
              WEBKIT_WEB_VIEW(source), res, &error);
          if (!value) return (*done)(fail(gerror_text(error)));
          // An undefined result becomes JSON null; JSON that fails strict parsing is also left as
          // null.
          Json json = nullptr;
          if (!jsc_value_is_undefined(value)) {
            gchar* text = jsc_value_to_json(value, 0);
            if (text) {
              auto parsed = parse_json_strict(text);
              if (parsed) json = std::move(parsed.value());
              g_free(text);
            }
          }
          g_object_unref(value);
          (*done)(std::move(json));
        },
        new Finish(finish));
  });
  std::unique_lock lock(outcome->mutex);
  // The wait is bounded at 20 s; the posted call may still finish after that, into the shared
  // outcome, unseen.
  if (!outcome->done_changed.wait_for(lock, std::chrono::seconds(20),
                                      [&] { return outcome->done; }))
    return fail("the page did not answer in time");
  return std::move(*outcome->result);
}

}  // namespace tw::shell

#pragma once
// One GTK window holding a web view that shows a page of the shell's own origin: its geometry,
// its navigation lock, its bridge script and message handler, and the window operations.
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "shell/app_context.h"
#include "shell/event_hub.h"
#include "shell/ipc_router.h"
#include "shell/main_loop.h"
#include "shell/page_queue.h"
#include "shell/shell.h"

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _GtkWidget GtkWidget;
typedef struct _GdkPixbuf GdkPixbuf;

namespace tw::shell {

class WebWindow : public Window, public std::enable_shared_from_this<WebWindow> {
 public:
  struct Parts {
    WindowConfig config;
    WebKitWebContext* context = nullptr;
    std::string bridge_script;
    std::string start_uri;
    std::shared_ptr<MainLoopGate> gate;
    std::shared_ptr<IpcRouter> router;
    std::shared_ptr<EventHub> events;
    GdkPixbuf* icon = nullptr;        // borrowed; may be null
    std::function<void()> on_closed;  // main thread, once the window is gone
  };

  // Main thread.
  static std::shared_ptr<WebWindow> create(Parts parts);
  ~WebWindow() override;

  const std::string& label() const { return parts_.config.label; }
  std::shared_ptr<PageQueue> queue() const { return queue_; }
  // Main thread; null once the window is closed.
  GtkWidget* widget() const { return window_; }
  WebKitWebView* view() const { return view_; }

  Status unminimize() override;
  Status show() override;
  Status set_focus() override;
  Result<bool> is_focused() override;
  Status request_user_attention_informational() override;

  // Runs an async function body in the page and waits for its JSON result (any thread but the
  // main one). Only C++ reaches it; the page has no road to it.
  Result<Json> call_in_page(const std::string& body);

  // Main thread: closes the window.
  void close();

 private:
  explicit WebWindow(Parts parts) : parts_(std::move(parts)) {}
  void build();
  void load_start_page();
  // Main thread: the page's process crashed or ran out of memory.
  void reload_after_crash();
  Status on_main(const std::function<Status()>& op);
  bool at_page_origin() const;

  friend struct WebWindowSignals;
  Parts parts_;
  std::shared_ptr<PageQueue> queue_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  int fixed_width_ = 0;  // the size first shown at, kept when the window may not be resized
  int fixed_height_ = 0;
  // When the page was last loaded again after its process ended, oldest first.
  std::deque<std::chrono::steady_clock::time_point> crash_reloads_;
};

// Whether a URI belongs to the page's own origin.
bool is_page_origin_uri(const char* uri);

}  // namespace tw::shell

#pragma once
// The window shell as the launcher sees it: commands from the page, events and channels to it,
// the window operations, the opener and the URL-scheme service. No GTK or WebKit type appears
// here; the implementation lives in this folder.
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace tw::shell {

class AppHandle;

// An ordered channel to the page (the install progress). Messages travel in the same queue as
// command answers and events, so a message sent before a command's answer arrives before it.
// Safe to use from any thread; sends after the page went away are dropped.
class Channel {
 public:
  class Sink {
   public:
    virtual ~Sink() = default;
    virtual void send(const Json& message) = 0;
  };
  explicit Channel(std::shared_ptr<Sink> sink) : sink_(std::move(sink)) {}
  void send(const Json& message) const { sink_->send(message); }

 private:
  std::shared_ptr<Sink> sink_;
};

// One command call of the page. Answer it once, from any thread; later answers are ignored and a
// request dropped unanswered answers the page with the shell's error. The argument readers answer
// a missing or mistyped argument with the shell's error (naming the command and the key) and
// give nothing, so the command simply returns.
class CommandRequest {
 public:
  class Responder {
   public:
    virtual ~Responder() = default;
    virtual void resolve(Json value) = 0;
    virtual void reject(std::string error) = 0;
    virtual std::optional<Channel> channel(const Json& id) = 0;
  };

  CommandRequest(std::string name, Json args, std::shared_ptr<Responder> responder,
                 std::shared_ptr<AppHandle> app);

  const std::string& name() const { return name_; }
  const Json& args() const { return args_; }
  AppHandle& app() const { return *app_; }
  std::shared_ptr<AppHandle> app_ptr() const { return app_; }

  std::optional<std::string> string_arg(std::string_view key);
  std::optional<bool> bool_arg(std::string_view key);
  // A text, or none when missing or null; a value of another type is the shell's error (outer
  // nothing).
  std::optional<std::optional<std::string>> optional_string_arg(std::string_view key);
  std::optional<Channel> channel_arg(std::string_view key);

  void resolve(Json value);
  void reject(std::string error);

 private:
  std::string name_;
  Json args_;
  std::shared_ptr<Responder> responder_;
  std::shared_ptr<AppHandle> app_;
  // Shared by every copy of the request, so only the first answer of any copy goes out.
  std::shared_ptr<std::atomic<bool>> answered_;
};

// A web-view window. Each operation runs on the main loop, whichever thread asks, and reports
// success or an error text.
class Window {
 public:
  virtual ~Window() = default;
  virtual Status unminimize() = 0;
  virtual Status show() = 0;
  virtual Status set_focus() = 0;
  virtual Result<bool> is_focused() = 0;
  virtual Status request_user_attention_informational() = 0;
};

using EventHandler = std::function<void(const Json& payload)>;

// The running application. Every member may be called from any thread.
class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Sends an event to the page of the window with this label.
  virtual Status emit_to(std::string_view label, std::string_view event, const Json& payload) = 0;
  // Application events (such as "deep-link://new-url"); handlers run on the emitting thread.
  virtual void listen(std::string_view event, EventHandler handler) = 0;
  virtual void emit_app_event(std::string_view event, const Json& payload) = 0;

  // Ends the event loop and the process with this code.
  virtual void exit(int code) = 0;
  // The process service: ends this instance cleanly and starts the program again in its place.
  virtual Status restart() { return fail(std::string("the process service is not set up")); }
  virtual std::shared_ptr<Window> window(std::string_view label) = 0;  // null when none

  // The opener: the desktop's default handler for the URL; failure as a text.
  virtual Status open_url(const std::string& url) = 0;

  // The URL-scheme service.
  // The schemes of its desktop settings, in the configuration's order (none without the service).
  virtual std::vector<std::string> desktop_url_schemes() { return {}; }
  virtual Status register_url_scheme(std::string_view scheme) = 0;
  virtual Result<std::optional<std::vector<std::string>>> start_links() = 0;
  // Delivers a link when the list is the program path and exactly one link of a registered
  // scheme (emitting "deep-link://new-url" on this thread); ignores any other list.
  virtual void handle_cli_arguments(const std::vector<std::string>& args) = 0;

  // The managed state, looked up by type; null when none of that type was managed.
  template <class T>
  T* state() {
    return static_cast<T*>(find_state(std::type_index(typeid(T))));
  }
  // The error of a lookup that found nothing: "state not managed: {type}".
  template <class T>
  static std::string state_missing_error() {
    return missing_state_text(typeid(T).name());
  }

 protected:
  virtual void* find_state(std::type_index type) = 0;
  static std::string missing_state_text(const char* type_name);
};

}  // namespace tw::shell

/*
 * RecordingResponder keeps only the first answer a command gives and counts every one. It also
 * lets a test block on a condition variable until that answer arrives. FakeApp registers states as
 * raw pointers keyed by their static type and hands them back through find_state. It records
 * emitted events, exit codes and opened addresses under its public mutex. FakeWindow logs each
 * call's name and always reports focus.
 */
#pragma once
// Test doubles of the window shell: a responder that records the one answer, and an application
// handle that records events, exits and opened addresses and holds the managed state.
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/shell.h"

namespace tw::test {

class RecordingResponder : public shell::CommandRequest::Responder {
 public:
  void resolve(Json value) override { store(Answer{true, std::move(value), {}}); }
  void reject(std::string error) override { store(Answer{false, nullptr, std::move(error)}); }
  // No channel is ever granted to a command.
  std::optional<shell::Channel> channel(const Json&) override { return std::nullopt; }

  struct Answer {
    bool ok = false;
    Json value;
    std::string error;
  };
  std::optional<Answer> answer() const {
    std::lock_guard lock(mutex_);
    return answer_;
  }
  // Waits up to ten seconds for the answer of a spawned command.
  std::optional<Answer> wait() const {
    std::unique_lock lock(mutex_);
    // The predicate guards against spurious wakeups; if nothing came within ten seconds the result
    // is empty.
    cv_.wait_for(lock, std::chrono::seconds(10), [&] { return answer_.has_value(); });
    return answer_;
  }
  // Counts answers after the first as well, so a double answer can be told apart from a single
  // one.
  int answers() const {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  void store(Answer a) {
    {
      std::lock_guard lock(mutex_);
      ++count_;
      // Later answers are counted but never replace the first.
      if (!answer_) answer_ = std::move(a);
    }
    // Notified after the lock is released, so a woken waiter can take it at once.
    cv_.notify_all();
  }
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::optional<Answer> answer_;
  int count_ = 0;
};

// A window that records the operations asked of it.
class FakeWindow : public shell::Window {
 public:
  Status unminimize() override { return note("unminimize"); }
  Status show() override { return note("show"); }
  Status set_focus() override { return note("set_focus"); }
  Result<bool> is_focused() override {
    (void)note("is_focused");
    // Always true, so code that asks never sees an unfocused window.
    return true;
  }
  Status request_user_attention_informational() override { return note("attention"); }
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  Status note(const char* call) {
    std::lock_guard lock(mutex_);
    calls_.emplace_back(call);
    return {};
  }
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

class FakeApp : public shell::AppHandle {
 public:
  struct Emitted {
    std::string label, event;
    Json payload;
  };
  // The pointer is not owned, so the state must outlive the app. The key is T, so a state is found
  // only under the type it was managed as.
  template <class T>
  void manage(T* state) {
    states_[std::type_index(typeid(T))] = state;
  }

  Status emit_to(std::string_view label, std::string_view event, const Json& payload) override {
    std::lock_guard lock(mutex);
    emitted.push_back({std::string(label), std::string(event), payload});
    return {};
  }
  void listen(std::string_view, shell::EventHandler) override {}
  void emit_app_event(std::string_view, const Json&) override {}
  void exit(int code) override {
    std::lock_guard lock(mutex);
    exit_codes.push_back(code);
  }
  std::shared_ptr<shell::Window> window(std::string_view label) override {
    // Only the main label has a window; any other label gets null.
    return label == "main" ? main_window : nullptr;
  }
  Status open_url(const std::string& url) override {
    std::lock_guard lock(mutex);
    opened.push_back(url);
    // The address is recorded before the failure, so tests see failed attempts too.
    if (open_error) return fail(*open_error);
    return {};
  }
  Status register_url_scheme(std::string_view) override { return {}; }
  Result<std::optional<std::vector<std::string>>> start_links() override {
    // An empty optional: there are no links at start-up.
    return std::optional<std::vector<std::string>>{};
  }
  void handle_cli_arguments(const std::vector<std::string>&) override {}

  std::mutex mutex;
  std::vector<Emitted> emitted;
  std::vector<int> exit_codes;
  std::vector<std::string> opened;
  std::optional<std::string> open_error;
  std::shared_ptr<FakeWindow> main_window = std::make_shared<FakeWindow>();

 protected:
  void* find_state(std::type_index type) override {
    auto it = states_.find(type);
    // Null when the type was never managed, which the commands report as state not managed.
    return it == states_.end() ? nullptr : it->second;
  }

 private:
  std::map<std::type_index, void*> states_;
};

}  // namespace tw::test

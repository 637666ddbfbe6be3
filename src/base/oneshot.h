#pragma once
// A one-shot signal without a value: the receiver wakes when the sender fires or is destroyed.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace tw {

namespace detail {
struct OneShotState {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  std::function<void()> on_done;  // called once, on the thread that ends the signal
  void finish() {
    std::function<void()> notify;
    {
      std::lock_guard lock(mutex);
      done = true;
      notify = std::exchange(on_done, nullptr);
    }
    cv.notify_all();
    if (notify) notify();
  }
};
}  // namespace detail

class OneShotSender {
 public:
  explicit OneShotSender(std::shared_ptr<detail::OneShotState> s) : state_(std::move(s)) {}
  OneShotSender(OneShotSender&&) noexcept = default;
  OneShotSender& operator=(OneShotSender&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~OneShotSender() { release(); }
  // Fires the signal; it does not matter whether anybody still listens.
  void fire() && { release(); }

 private:
  void release() {
    if (state_) std::exchange(state_, nullptr)->finish();
  }
  std::shared_ptr<detail::OneShotState> state_;
};

class OneShotReceiver {
 public:
  explicit OneShotReceiver(std::shared_ptr<detail::OneShotState> s) : state_(std::move(s)) {}
  // True when the signal came (fired or sender gone) within the time.
  template <class Rep, class Period>
  bool wait_for(std::chrono::duration<Rep, Period> time) const {
    std::unique_lock lock(state_->mutex);
    return state_->cv.wait_for(lock, time, [&] { return state_->done; });
  }
  bool ready() const {
    std::lock_guard lock(state_->mutex);
    return state_->done;
  }
  // Calls fn once when the signal comes, at once (on this thread) when it already came. For
  // waiters that hold no thread; fn must not wait. A later call replaces an earlier fn.
  void on_ready(std::function<void()> fn) const {
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->done) {
        state_->on_done = std::move(fn);
        return;
      }
    }
    fn();
  }

 private:
  std::shared_ptr<detail::OneShotState> state_;
};

inline std::pair<OneShotSender, OneShotReceiver> make_oneshot() {
  auto state = std::make_shared<detail::OneShotState>();
  return {OneShotSender(state), OneShotReceiver(state)};
}

}  // namespace tw

#pragma once
// A value with its own lock. The lock is held only while a copy is taken or a value stored.
#include <mutex>
#include <optional>
#include <utility>

namespace tw {

template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}

  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }
  // Runs fn on the value under the lock; fn must not wait or call out.
  template <class F>
  auto with(F&& fn) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(fn)(value_);
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

// Takes the content out of an optional slot, leaving it empty.
template <class T>
std::optional<T> take(Guarded<std::optional<T>>& slot) {
  return slot.with([](std::optional<T>& v) { return std::exchange(v, std::nullopt); });
}

}  // namespace tw

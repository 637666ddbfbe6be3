/*
 * A worker thread started by the constructor sleeps until request() or stop() sets a flag under
 * the mutex; request() does nothing once stopping.
 */
#include "install/background_sync.h"

namespace tw {

BackgroundSync::BackgroundSync(std::function<int()> sync) : sync_(std::move(sync)) {
  thread_ = std::thread([this] { run(); });
}

BackgroundSync::~BackgroundSync() {
  stop();
}

void BackgroundSync::request() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    requested_ = true;
  }
  cv_.notify_one();
}

void BackgroundSync::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_one();
  if (thread_.joinable()) thread_.join();
}

int BackgroundSync::error() {
  std::lock_guard lock(mutex_);
  return error_;
}

void BackgroundSync::run() {
  std::unique_lock lock(mutex_);
  while (true) {
    cv_.wait(lock, [&] { return stopping_ || requested_; });
    if (stopping_) return;
    requested_ = false;
    // The sync runs unlocked, so requests arriving meanwhile only set requested_ again and cause
    // one more run, however many arrive.
    lock.unlock();
    const int e = sync_();
    lock.lock();
    if (e != 0 && error_ == 0) error_ = e;
  }
}

}  // namespace tw

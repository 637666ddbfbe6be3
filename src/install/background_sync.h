#pragma once
// Runs a sync call (fdatasync of a file, syncfs of a file system) on a thread of its own each time
// it is asked to, so the data written so far reaches the disk while more is being written and the
// final sync, which the caller still makes and checks, has little left to do. Requests that come
// while a sync runs are folded into one more run.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace tw {

class BackgroundSync {
 public:
  explicit BackgroundSync(std::function<void()> sync);
  ~BackgroundSync();  // stop()
  BackgroundSync(const BackgroundSync&) = delete;
  BackgroundSync& operator=(const BackgroundSync&) = delete;

  void request();
  // Waits for a sync that is running and ends the thread; later requests are ignored.
  void stop();

 private:
  void run();

  std::function<void()> sync_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool requested_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace tw

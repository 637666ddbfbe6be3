#pragma once
// Runs a sync call (fdatasync of a file, syncfs of a file system) on a thread of its own each time
// it is asked to, so the data written so far reaches the disk while more is being written and the
// final sync, which the caller still makes, has little left to do. Requests that come while a sync
// runs are folded into one more run. A write-back error is reported once per open file, so the
// first failure seen here is kept for the caller: its own final sync on the same descriptor may no
// longer see it.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace tw {

class BackgroundSync {
 public:
  // sync: 0 or the errno value of the failure.
  explicit BackgroundSync(std::function<int()> sync);
  ~BackgroundSync();  // stop()
  BackgroundSync(const BackgroundSync&) = delete;
  BackgroundSync& operator=(const BackgroundSync&) = delete;

  void request();
  // Waits for a sync that is running and ends the thread; later requests are ignored.
  void stop();
  // The first failure of a sync so far, or 0.
  int error();

 private:
  void run();

  std::function<int()> sync_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool requested_ = false;
  bool stopping_ = false;
  int error_ = 0;
  std::thread thread_;
};

}  // namespace tw

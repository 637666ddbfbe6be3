#pragma once
// Hands work to the main loop from any thread. Work asked for on the main thread runs at once;
// after the loop has ended nothing runs any more and waiting callers are released.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace tw::shell {

class MainLoopGate : public std::enable_shared_from_this<MainLoopGate> {
 public:
  // Made on the thread that runs the loop.
  static std::shared_ptr<MainLoopGate> create();

  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

  // Queues fn on the main loop (always queued, also from the main thread).
  void post(std::function<void()> fn);
  // Runs fn on the main loop and waits for it; false when the loop ended before it could run.
  bool run_and_wait(std::function<void()> fn);
  // Called on the main thread once the loop has ended.
  void close();
  bool closed() const;
  // The application was asked to end (any thread): from now on no window operation starts. The
  // loop still runs what is queued, the request to end it among them.
  void begin_ending();
  bool ending() const;

 private:
  MainLoopGate() : main_thread_(std::this_thread::get_id()) {}
  std::thread::id main_thread_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool closed_ = false;
  std::atomic<bool> ending_{false};
};

}  // namespace tw::shell

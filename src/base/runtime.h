#pragma once
// The async run time: a pool of worker threads (one per core) for tasks, a separate pool for
// long blocking work (an install from download to pruning), and an event loop (asio::io_context run
// by two threads) for waits that must hold no thread: timers, listeners and their connections.
// Calls that end within the HTTP client's time-outs run as tasks on the workers; work that holds
// its thread for minutes (an install, a launcher update's download) runs on the blocking pool,
// so even one worker stays free for the rest. Handlers on the event loop never block.
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <type_traits>

namespace asio {
class io_context;
}

namespace tw {

class Runtime {
 public:
  // workers == 0 means one per core.
  explicit Runtime(std::size_t workers = 0, std::size_t blocking_threads = 8);
  ~Runtime();  // waits for running work to end; queued work is dropped
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Detached task on the workers.
  void spawn(std::function<void()> task);
  // Detached job on the blocking pool.
  void spawn_blocking(std::function<void()> job);

  // The event loop. Objects made on it (timers, sockets, strands) must not outlive the run time.
  asio::io_context& io();

  // Runs fn as a task on the workers and blocks the calling thread until it completes.
  template <class F>
  auto block_on(F fn) -> std::invoke_result_t<F> {
    using R = std::invoke_result_t<F>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
    auto future = task->get_future();
    spawn([task] { (*task)(); });
    return future.get();
  }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tw

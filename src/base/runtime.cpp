/*
 * Backs Runtime with two asio thread pools and one io_context run by kEventLoopThreads threads,
 * which start in Impl's constructor. spawn and spawn_blocking post to the pools, and the
 * destructor tears the parts down in a fixed order.
 */
#include "base/runtime.h"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <thread>
#include <vector>

namespace tw {

namespace {
constexpr std::size_t kEventLoopThreads = 2;
}

struct Runtime::Impl {
  asio::thread_pool workers;
  asio::thread_pool blocking;
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> keep_running{io.get_executor()};
  std::vector<std::thread> io_threads;
  Impl(std::size_t w, std::size_t b) : workers(w), blocking(b) {
    for (std::size_t i = 0; i < kEventLoopThreads; ++i)
      io_threads.emplace_back([this] { io.run(); });
  }
};

Runtime::Runtime(std::size_t workers, std::size_t blocking_threads) {
  // hardware_concurrency may report 0, so at least one worker is kept; a blocking count of 0
  // likewise becomes 1.
  if (workers == 0) workers = std::max(1u, std::thread::hardware_concurrency());
  impl_ = std::make_unique<Impl>(workers, std::max<std::size_t>(1, blocking_threads));
}

Runtime::~Runtime() {
  // Dropping the guard and stopping the context lets io.run() return on both threads, so these
  // joins end before the pools stop.
  impl_->keep_running.reset();
  impl_->io.stop();
  for (auto& thread : impl_->io_threads) thread.join();
  impl_->workers.stop();
  impl_->blocking.stop();
  impl_->workers.join();
  impl_->blocking.join();
}

void Runtime::spawn(std::function<void()> task) {
  asio::post(impl_->workers, std::move(task));
}

asio::io_context& Runtime::io() {
  return impl_->io;
}

void Runtime::spawn_blocking(std::function<void()> job) {
  asio::post(impl_->blocking, std::move(job));
}

}  // namespace tw

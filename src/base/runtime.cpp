#include "base/runtime.h"

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <thread>

namespace tw {

struct Runtime::Impl {
  asio::thread_pool workers;
  asio::thread_pool blocking;
  Impl(std::size_t w, std::size_t b) : workers(w), blocking(b) {}
};

Runtime::Runtime(std::size_t workers, std::size_t blocking_threads) {
  if (workers == 0) workers = std::max(1u, std::thread::hardware_concurrency());
  impl_ = std::make_unique<Impl>(workers, std::max<std::size_t>(1, blocking_threads));
}

Runtime::~Runtime() {
  impl_->workers.stop();
  impl_->blocking.stop();
  impl_->workers.join();
  impl_->blocking.join();
}

void Runtime::spawn(std::function<void()> task) {
  asio::post(impl_->workers, std::move(task));
}

void Runtime::spawn_blocking(std::function<void()> job) {
  asio::post(impl_->blocking, std::move(job));
}

}  // namespace tw

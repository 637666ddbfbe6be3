#include "install/block_pipeline.h"

#include <algorithm>

namespace tw {

BlockPipeline::BlockPipeline(std::size_t buffers, std::size_t block_bytes,
                             std::vector<Consumer> consumers)
    : ring_(std::max<std::size_t>(buffers, 1)),
      block_bytes_(block_bytes),
      consumers_(std::move(consumers)),
      taken_(consumers_.size(), 0) {
  for (auto& block : ring_) block.data.reset(new char[block_bytes_]);
  threads_.reserve(consumers_.size());
  for (std::size_t i = 0; i < consumers_.size(); ++i) threads_.emplace_back([this, i] { run(i); });
}

BlockPipeline::~BlockPipeline() {
  drain();
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_) t.join();
}

std::uint64_t BlockPipeline::slowest_locked() const {
  std::uint64_t slowest = submitted_;
  for (auto n : taken_) slowest = std::min(slowest, n);
  return slowest;
}

std::span<char> BlockPipeline::acquire() {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [&] { return submitted_ - slowest_locked() < ring_.size(); });
  return {ring_[submitted_ % ring_.size()].data.get(), block_bytes_};
}

void BlockPipeline::submit(std::size_t size) {
  {
    std::lock_guard lock(mutex_);
    ring_[submitted_ % ring_.size()].size = std::min(size, block_bytes_);
    ++submitted_;
  }
  cv_.notify_all();
}

int BlockPipeline::drain() {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [&] { return slowest_locked() == submitted_; });
  return error_;
}

int BlockPipeline::error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

void BlockPipeline::run(std::size_t consumer) {
  bool failed = false;
  std::unique_lock lock(mutex_);
  while (true) {
    cv_.wait(lock, [&] { return stopping_ || taken_[consumer] < submitted_; });
    if (taken_[consumer] >= submitted_) return;  // stopping, nothing left
    const Block& block = ring_[taken_[consumer] % ring_.size()];
    lock.unlock();
    int e = failed ? 0 : consumers_[consumer](block.data.get(), block.size);
    lock.lock();
    if (e != 0) {
      failed = true;
      if (error_ == 0) error_ = e;
    }
    ++taken_[consumer];
    cv_.notify_all();
  }
}

}  // namespace tw

/*
 * Blocks are numbered by running counts: submitted_ for the producer, taken for each reader, and
 * block n lives in slot n % ring size. All counts and flags sit under one mutex; each reader
 * thread waits on its own condition variable and the producer on producer_wake_. The destructor
 * drains first, so every submitted block is consumed before stopping_ ends the threads.
 */
#include "install/block_pipeline.h"

#include <algorithm>

namespace tw {

BlockPipeline::BlockPipeline(std::size_t buffers, std::size_t block_bytes,
                             std::vector<Consumer> consumers)
    : ring_(std::max<std::size_t>(buffers, 1)),
      block_bytes_(block_bytes),
      wake_batch_(std::max<std::size_t>(ring_.size() / 2, 1)) {
  for (auto& block : ring_) block.data.reset(new char[block_bytes_]);
  for (auto& consume : consumers) {
    readers_.push_back(std::make_unique<Reader>());
    readers_.back()->consume = std::move(consume);
  }
  threads_.reserve(readers_.size());
  for (auto& reader : readers_) threads_.emplace_back([this, r = reader.get()] { run(*r); });
}

BlockPipeline::~BlockPipeline() {
  drain();
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  for (auto& reader : readers_) reader->wake.notify_one();
  for (auto& t : threads_) t.join();
}

// The ring slots still held are those from the slowest reader's count up to submitted_.
std::uint64_t BlockPipeline::slowest_locked() const {
  std::uint64_t slowest = submitted_;
  for (const auto& reader : readers_) slowest = std::min(slowest, reader->taken);
  return slowest;
}

bool BlockPipeline::worth_waking_locked(const Reader& reader) const {
  return stopping_ || draining_ > 0 || submitted_ - reader.taken >= wake_batch_;
}

bool BlockPipeline::producer_may_go_locked() const {
  std::uint64_t in_use = submitted_ - slowest_locked();
  // With 8 buffers the batch is 4: a producer that found all 8 in use resumes once at most 4 are;
  // during a drain it waits until none are.
  return draining_ > 0 ? in_use == 0 : in_use + wake_batch_ <= ring_.size();
}

std::span<char> BlockPipeline::acquire() {
  std::unique_lock lock(mutex_);
  if (submitted_ - slowest_locked() >= ring_.size()) {
    producer_sleeping_ = true;
    producer_wake_.wait(lock, [&] { return producer_may_go_locked(); });
    producer_sleeping_ = false;
  }
  return {ring_[submitted_ % ring_.size()].data.get(), block_bytes_};
}

void BlockPipeline::submit(std::size_t size) {
  std::lock_guard lock(mutex_);
  ring_[submitted_ % ring_.size()].size = std::min(size, block_bytes_);
  ++submitted_;
  for (auto& reader : readers_) {
    if (reader->sleeping && worth_waking_locked(*reader)) reader->wake.notify_one();
  }
}

int BlockPipeline::drain() {
  std::unique_lock lock(mutex_);
  // Nothing outstanding: returns at once without waking anyone.
  if (slowest_locked() == submitted_) return error_;
  ++draining_;
  for (auto& reader : readers_) {
    // With draining_ above zero worth_waking_locked holds, so sleepers wake for partial batches.
    if (reader->sleeping) reader->wake.notify_one();
  }
  producer_sleeping_ = true;
  producer_wake_.wait(lock, [&] { return producer_may_go_locked(); });
  producer_sleeping_ = false;
  --draining_;
  return error_;
}

int BlockPipeline::error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

void BlockPipeline::run(Reader& reader) {
  bool failed = false;
  std::unique_lock lock(mutex_);
  while (true) {
    if (reader.taken == submitted_) {
      if (stopping_) return;
      reader.sleeping = true;
      reader.wake.wait(lock, [&] {
        return reader.taken < submitted_ ? worth_waking_locked(reader) : stopping_;
      });
      reader.sleeping = false;
      continue;
    }
    // Read without the lock: the producer cannot refill this slot until this reader's taken moves
    // past it.
    const Block& block = ring_[reader.taken % ring_.size()];
    lock.unlock();
    // A failed reader still advances taken without consuming, so it never holds up the ring.
    int e = failed ? 0 : reader.consume(block.data.get(), block.size);
    lock.lock();
    if (e != 0) {
      failed = true;
      if (error_ == 0) error_ = e;
    }
    ++reader.taken;
    if (producer_sleeping_ && producer_may_go_locked()) producer_wake_.notify_one();
  }
}

}  // namespace tw

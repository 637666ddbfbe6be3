#pragma once
// Hands blocks of a byte stream to several consumers that each run on a thread of their own and
// take in every block in order (writing to a file, one digest each). The producer fills a ring of
// buffers and waits only when every buffer is still in use, so a consumer that stalls for a
// moment (a busy disk, a late wake-up) does not stall the producer; memory stays at the ring's
// size whatever the stream's length.
//
// Waking a thread costs more than handing it a block: a wake-up on another core, and on a busy
// machine a wait for a turn on one. So sleepers are woken in batches of half the ring: a consumer
// that has caught up sleeps until half the ring is filled (or the stream is drained), and a
// producer that found the ring full sleeps until half of it is free again.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

namespace tw {

class BlockPipeline {
 public:
  // Takes in one block; 0 or an errno value. After a failure a consumer gets no further blocks.
  using Consumer = std::function<int(const char* data, std::size_t size)>;

  BlockPipeline(std::size_t buffers, std::size_t block_bytes, std::vector<Consumer> consumers);
  ~BlockPipeline();  // waits for the blocks in hand, then stops the threads
  BlockPipeline(const BlockPipeline&) = delete;
  BlockPipeline& operator=(const BlockPipeline&) = delete;

  // The next buffer to fill, once every consumer is done with what it held before.
  std::span<char> acquire();
  // Hands the first size bytes of the acquired buffer to every consumer.
  void submit(std::size_t size);
  // Waits until every consumer has taken in every submitted block; the first failure, or 0.
  int drain();
  // The first failure so far, or 0, without waiting.
  int error() const;

 private:
  struct Block {
    std::unique_ptr<char[]> data;
    std::size_t size = 0;
  };
  struct Reader {
    Consumer consume;
    std::uint64_t taken = 0;  // blocks finished
    bool sleeping = false;
    std::condition_variable wake;
  };
  void run(Reader& reader);
  std::uint64_t slowest_locked() const;
  // Whether a sleeping reader has enough to do to be worth waking.
  bool worth_waking_locked(const Reader& reader) const;
  // Whether what the producer sleeps for has come: room for a batch, or the end of a drain.
  bool producer_may_go_locked() const;

  std::vector<Block> ring_;
  std::size_t block_bytes_;
  std::size_t wake_batch_;
  std::vector<std::unique_ptr<Reader>> readers_;
  mutable std::mutex mutex_;
  std::condition_variable producer_wake_;  // acquire() and drain() wait on it
  bool producer_sleeping_ = false;
  std::uint64_t submitted_ = 0;
  int draining_ = 0;  // drain() calls waiting: readers then take partial batches
  int error_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace tw

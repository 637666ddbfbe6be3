#pragma once
// Hands blocks of a byte stream to several consumers that each run on a thread of their own and
// take in every block in order (writing to a file, one digest each). The producer fills a ring of
// buffers and waits only when every buffer is still in use, so a consumer that stalls for a
// moment (a busy disk, a late wake-up) does not stall the producer; memory stays at the ring's
// size whatever the stream's length.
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
  void run(std::size_t consumer);
  std::uint64_t slowest_locked() const;

  std::vector<Block> ring_;
  std::size_t block_bytes_;
  std::vector<Consumer> consumers_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::uint64_t submitted_ = 0;
  std::vector<std::uint64_t> taken_;  // blocks each consumer has finished
  int error_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace tw

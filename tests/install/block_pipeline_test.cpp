// The ring of blocks that feeds the part file and the build's digests.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "install/block_pipeline.h"

namespace tw::test {
namespace {

// Every consumer takes in every block in order, also when the stream is many times the ring, and
// whatever the ring's size: a drain hands over a batch that is not full.
TEST(BlockPipelineTest, EveryConsumerSeesTheWholeStreamInOrder) {
  std::string expected;
  for (int i = 0; i < 5000; ++i) expected += std::to_string(i) + ",";
  for (std::size_t ring : {1u, 2u, 5u, 8u}) {
    std::string seen[3];
    {
      BlockPipeline pipeline(
          ring, 7,
          {[&](const char* p, std::size_t n) { return seen[0].append(p, n), 0; },
           [&](const char* p, std::size_t n) { return seen[1].append(p, n), 0; },
           [&](const char* p, std::size_t n) { return seen[2].append(p, n), 0; }});
      for (std::size_t at = 0; at < expected.size();) {
        auto block = pipeline.acquire();
        std::size_t n = std::min(block.size(), expected.size() - at);
        std::memcpy(block.data(), expected.data() + at, n);
        pipeline.submit(n);
        at += n;
      }
      EXPECT_EQ(pipeline.drain(), 0);
      for (const auto& s : seen) EXPECT_EQ(s, expected) << "ring of " << ring;
      // A drain in the middle of a stream, with less than a batch in hand.
      auto block = pipeline.acquire();
      block[0] = '!';
      pipeline.submit(1);
      EXPECT_EQ(pipeline.drain(), 0);
      for (const auto& s : seen) EXPECT_EQ(s, expected + "!") << "ring of " << ring;
    }
  }
}

// The first failure is kept; the failed consumer gets nothing more, the others go on.
TEST(BlockPipelineTest, AFailureIsReportedAndEndsOnlyThatConsumer) {
  int written_blocks = 0;
  std::size_t hashed = 0;
  BlockPipeline pipeline(
      3, 4,
      {[&](const char*, std::size_t) { return ++written_blocks == 2 ? ENOSPC : 0; },
       [&](const char*, std::size_t n) { return hashed += n, 0; }});
  for (int i = 0; i < 6; ++i) {
    pipeline.acquire();
    pipeline.submit(4);
  }
  EXPECT_EQ(pipeline.drain(), ENOSPC);
  EXPECT_EQ(pipeline.error(), ENOSPC);
  EXPECT_EQ(written_blocks, 2);
  EXPECT_EQ(hashed, 24u);
}

}  // namespace
}  // namespace tw::test

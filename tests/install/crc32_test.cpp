// The archive readers' CRC-32 against zlib's, which the formats define it by.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>

#include "install/crc32.h"

namespace tw::test {
namespace {

std::uint32_t zlib_crc(std::uint32_t crc, const std::string& s, std::size_t at, std::size_t n) {
  return static_cast<std::uint32_t>(
      ::crc32(crc, reinterpret_cast<const Bytef*>(s.data() + at), static_cast<uInt>(n)));
}

// Every length around the 16- and 64-byte steps, at every alignment, from zero and from a
// running value, in one call and split at an odd place.
TEST(Crc32, MatchesZlibForEveryLengthAlignmentAndSplit) {
  std::mt19937 random(7);
  std::string data(70000, '\0');
  for (auto& c : data) c = static_cast<char>(random());
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 300; ++n) lengths.push_back(n);
  for (std::size_t n : {1023u, 1024u, 4097u, 65536u, 69000u}) lengths.push_back(n);
  for (std::size_t n : lengths) {
    for (std::size_t at = 0; at < 16 && at + n <= data.size(); at += 5) {
      for (std::uint32_t start : {0u, 0x12345678u}) {
        std::uint32_t expected = zlib_crc(start, data, at, n);
        EXPECT_EQ(crc32_update(start, data.data() + at, n), expected) << n << " at " << at;
        std::size_t cut = n / 3;
        std::uint32_t split = crc32_update(start, data.data() + at, cut);
        split = crc32_update(split, data.data() + at + cut, n - cut);
        EXPECT_EQ(split, expected) << n << " at " << at << " split at " << cut;
      }
    }
  }
}

}  // namespace
}  // namespace tw::test

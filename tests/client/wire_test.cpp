/*
 * Checks the protobuf-style wire codec from both sides. A Reader is walked field by field over
 * hand-built bytes, and a Writer's output is compared byte for byte. The UTF-8 validator from base
 * is tested alongside.
 */
#include "client/wire.h"
#include "base/utf8.h"

#include <gtest/gtest.h>

namespace tw::wire {
namespace {

TEST(Wire, ReadsEveryWireTypeAndItsValue) {
  using namespace std::string_literals;
  std::string data =
      "\x08\xac\x02"s                          // 1: varint 300
      "\x11\x01\x00\x00\x00\x00\x00\x00\x80"s  // 2: fixed64
      "\x1a\x03"s
      "abc"                     // 3: bytes
      "\x23\x08\x01\x24"s       // 4: group with a varint inside
      "\x2d\xff\xff\xff\xff"s;  // 5: fixed32
  Reader r(data, 0);
  auto f = r.next();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->number, 1u);
  EXPECT_EQ(f->value, 300u);
  f = r.next();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->type, WireType::Fixed64);
  EXPECT_EQ(f->value, 0x8000000000000001ULL);
  f = r.next();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->payload, "abc");
  // A start-group field comes back by itself. The next call already yields field 5, so the group's
  // inner varint and its end marker are consumed with the group and never returned.
  f = r.next();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->type, WireType::StartGroup);
  EXPECT_EQ(f->number, 4u);
  f = r.next();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->value, 0xffffffffu);
  // After five next() calls the whole buffer has been used up.
  EXPECT_TRUE(r.at_end());
}

TEST(Wire, TenByteVarintIsTheLongest) {
  using namespace std::string_literals;
  std::string longest = "\x08\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01"s;
  Reader max(longest, 0);
  auto f = max.next();
  ASSERT_TRUE(f) << f.error();
  // 64 bits need ten 7-bit groups (9 × 7 = 63, plus one), so the tenth byte may carry only its
  // lowest bit. A larger tenth byte, as in too_long, overflows and next() fails.
  EXPECT_EQ(f->value, ~0ULL);
  std::string too_long = "\x08\xff\xff\xff\xff\xff\xff\xff\xff\xff\x02"s;
  Reader over(too_long, 0);
  EXPECT_FALSE(over.next());
}

TEST(Wire, Utf8Check) {
  EXPECT_TRUE(utf8_is_valid(""));
  EXPECT_TRUE(utf8_is_valid("plain"));
  EXPECT_TRUE(utf8_is_valid("\xc3\xa9\xe2\x82\xac\xf4\x8f\xbf\xbf"));
  EXPECT_FALSE(utf8_is_valid("\xc3"));              // cut short
  EXPECT_FALSE(utf8_is_valid("\xe0\x80\x80"));      // overlong
  EXPECT_FALSE(utf8_is_valid("\xf4\x90\x80\x80"));  // above U+10FFFF
  EXPECT_FALSE(utf8_is_valid("\xed\xbf\xbf"));      // surrogate
  EXPECT_FALSE(utf8_is_valid("\x80"));              // lone continuation
  EXPECT_FALSE(utf8_is_valid("\xf8\x88\x80\x80\x80"));
}

TEST(Wire, WriterEncodesVarintsAndLengths) {
  Writer w;
  w.varint_field(3, 300);
  w.bytes_field(2, "hi");
  w.varint_field(5, ~0ULL);
  // ~0 takes the full ten bytes, the same length the Reader accepts as its longest.
  EXPECT_EQ(w.take(),
            std::string("\x18\xac\x02\x12\x02hi\x28\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01"));
}

}  // namespace
}  // namespace tw::wire

/*
 * Compares parse_json_strict with nlohmann's own reader, wrapped as plain_reader. On text without
 * repeated keys, both must agree on success, value, dumped key order and error text. A repeated
 * key within one object must be refused with a duplicate field message that names the key. A
 * 200000-key object checks that key order is kept and that a duplicate at the very end is still
 * found.
 */
#include "base/json.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tw {
namespace {

// What nlohmann's own reader makes of a text: the value, or its error text.
Result<Json> plain_reader(const std::string& text) {
  try {
    // Json::parse throws on bad input, and the exception's what() text becomes the error, so error
    // texts can be compared string for string.
    return Json::parse(text);
  } catch (const Json::exception& e) {
    return fail(e.what());
  }
}

// Depth 3 gives [[[1]]], and depth 5000 checks that very deep nesting is read alike by both
// readers.
std::string deep_array(int depth) {
  return std::string(depth, '[') + "1" + std::string(depth, ']');
}

TEST(StrictJson, WithoutDuplicatesReadsExactlyAsThePlainReader) {
  const std::vector<std::string> texts = {
      R"({"b":1,"a":[true,false,null],"c":{"z":-3,"y":18446744073709551615,"x":1.5e-7}})",
      R"(  [ "\u00e9\ud83d\ude00", "tab\t", {}, [], {"":0} ]  )",
      R"({"a":{"a":{"a":1}},"b":[{"a":1},{"a":2}]})",  // one key in nested and sibling objects
      R"(-0)",
      R"(12345678901234567890123)",
      R"("text")",
      deep_array(5000),
      // Refused by the reader itself: the same error text.
      "",
      "   ",
      R"({"a":1} x)",
      R"({"a":1,})",
      R"([1,2)",
      R"({"a" 1})",
      R"({1:2})",
      "\"\xff\"",
      R"({"a":nul})",
      R"({"a":01})",
      R"(/* comment */ 1)",
  };
  for (const auto& text : texts) {
    auto strict = parse_json_strict(text);
    auto plain = plain_reader(text);
    ASSERT_EQ(strict.ok(), plain.ok()) << text << "\n" << (strict ? plain.error() : strict.error());
    if (plain) {
      EXPECT_EQ(strict.value(), plain.value()) << text;
      EXPECT_EQ(strict->dump(), plain->dump()) << text;  // the same key order
    } else {
      EXPECT_EQ(strict.error(), plain.error()) << text;
    }
  }
}

// Keys are compared after unescaping and only within one object, since the same key in nested or
// sibling objects is accepted. The first repeat in reading order is reported, even ahead of a
// syntax error that comes later.
TEST(StrictJson, TheSecondOfTwoEqualKeysInOneObjectIsRefusedFirstComeFirstReported) {
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {R"({"a":1,"a":2})", "duplicate field `a`"},
      {R"({"a":1,"b":{"c":1,"d":2,"c":3}})", "duplicate field `c`"},
      {R"([{"x":1},{"y":1,"y":2}])", "duplicate field `y`"},
      {R"({"a":{"k":1},"b":2,"a":3})", "duplicate field `a`"},
      {R"({"":1,"":2})", "duplicate field ``"},
      {R"({"\u0061":1,"a":2})", "duplicate field `a`"},  // equal once unescaped
      {R"({"a":1,"a":2,})", "duplicate field `a`"},      // before the later syntax error
  };
  for (const auto& c : cases) {
    auto parsed = parse_json_strict(c.text);
    ASSERT_FALSE(parsed.ok()) << c.text;
    EXPECT_EQ(parsed.error(), c.error) << c.text;
  }
  // A syntax error that comes first is reported as the reader reports it.
  const std::string broken = R"({"a":x,"a":2})";
  EXPECT_EQ(parse_json_strict(broken).error(), plain_reader(broken).error());
}

TEST(StrictJson, ManyKeysKeepTheirOrderAndALateDuplicateIsStillFound) {
  constexpr int kKeys = 200000;
  std::string text = "{";
  for (int i = 0; i < kKeys; ++i)
    text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
  auto parsed = parse_json_strict(text + "}");
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  ASSERT_EQ(parsed->size(), static_cast<std::size_t>(kKeys));
  int i = 0;
  for (const auto& [key, value] : parsed->items()) {
    ASSERT_EQ(key, "k" + std::to_string(i));
    ASSERT_EQ(value, i);
    ++i;
  }
  auto duplicated = parse_json_strict(text + ",\"k0\":0}");
  ASSERT_FALSE(duplicated.ok());
  EXPECT_EQ(duplicated.error(), "duplicate field `k0`");
}

}  // namespace
}  // namespace tw

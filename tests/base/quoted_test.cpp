#include <gtest/gtest.h>

#include "base/json.h"

namespace tw {
namespace {

TEST(Quoted, EscapesQuotesBackslashesAndEveryControlCharacter) {
  struct Case {
    std::string text;
    std::string quoted;
  } cases[] = {
      {"store", R"("store")"},
      {"", R"("")"},
      {"say \"hi\" \\ bye", R"("say \"hi\" \\ bye")"},
      {"\xc3\xab \xf0\x9f\x8e\xae", "\"\xc3\xab \xf0\x9f\x8e\xae\""},
      {"a\tb\rc\nd", R"("a\tb\rc\nd")"},
      {std::string("\0\x01\x1f\x7f", 4), R"("\0\u{1}\u{1f}\u{7f}")"},
      {"\xc2\x80 \xc2\x85 \xc2\x9b \xc2\x9f", R"("\u{80} \u{85} \u{9b} \u{9f}")"},
      {"\xc2\xa0 no-break space stays", "\"\xc2\xa0 no-break space stays\""},
      {"not UTF-8 \xff\xc2", "\"not UTF-8 \xff\xc2\""},
  };
  for (const auto& c : cases) EXPECT_EQ(tw::quoted(c.text), c.quoted) << c.text;
}

}  // namespace
}  // namespace tw

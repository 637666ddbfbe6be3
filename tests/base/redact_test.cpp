#include <gtest/gtest.h>

#include "base/text.h"

namespace tw {
namespace {

TEST(Redact, EverySecretByteGoesAndTheMarksAreNeverSearchedAgain) {
  const std::string verifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
  struct Case {
    std::string text;
    std::string code;
    std::string expected;
  } cases[] = {
      {"code_invalid: used", "e", "cod[redacted]_invalid: us[redacted]d"},
      {"bad code [redacted] here", "[redacted]", "bad code [redacted] here"},
      {"error: r", "r", "e[redacted]o[redacted]: [redacted]"},  // a letter of the mark
      {"aaaa", "aa", "[redacted]"},                             // overlapping occurrences: one run
      {"abab-ab", "ab", "[redacted]-[redacted]"},  // touching occurrences: one run each side
      {"got " + verifier + " and ZeZ", "Z4CVP",    // a code inside the verifier
       "got [redacted] and ZeZ"},
      {"the verifier " + verifier.substr(0, 20), "", "the verifier " + verifier.substr(0, 20)},
      {"", "x", ""},
      {"nothing secret", "zz", "nothing secret"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(redact(c.text, {c.code, verifier}), c.expected) << c.text << " / " << c.code;
  }
}

TEST(Redact, LongRepeatingTextAndSecretEnd) {
  // A search that compares the secret at every place of the text would take 10^10 steps here;
  // the test's time limit stops one.
  const std::string text(1'000'000, 'a');
  const std::string secret = std::string(10'000, 'a') + "b";
  EXPECT_EQ(redact(text, {secret}), text);
  EXPECT_EQ(redact(text + "b", {secret}), std::string(990'000, 'a') + "[redacted]");
}

}  // namespace
}  // namespace tw

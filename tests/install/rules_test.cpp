// The pure rules of the installer: entry paths, ZIP names, progress, install state, messages.
#include <gtest/gtest.h>

#include "install/activate.h"
#include "install/entry_path.h"
#include "install/install_error.h"
#include "install/progress.h"

namespace tw {
namespace {

TEST(EntryPath, Rules) {
  using V = SanitizedPath::Verdict;
  // The expected path is checked only when the verdict is Path, so Skip and Unsafe cases leave it
  // empty.
  struct Case {
    std::string name;
    V verdict;
    std::string path;
  } cases[] = {
      {"a\\b/./c", V::Path, "a/b/c"},
      {"./", V::Skip, ""},
      {"", V::Skip, ""},
      {".", V::Skip, ""},
      {"//", V::Unsafe, ""},
      {"/x", V::Unsafe, ""},
      {"\\x", V::Unsafe, ""},
      {"../x", V::Unsafe, ""},
      {"a/../b", V::Unsafe, ""},
      {"a\\..\\b", V::Unsafe, ""},
      {"C:x", V::Unsafe, ""},
      {"C:\\x", V::Unsafe, ""},
      {"a:b", V::Unsafe, ""},
      {std::string("a\0b", 3), V::Unsafe, ""},
      {"dir/", V::Path, "dir"},
      {"a//b", V::Path, "a/b"},
      {"..a/b..", V::Path, "..a/b.."},
      {"tarnwick_client", V::Path, "tarnwick_client"},
  };
  // Backslashes count as separators and "." components are dropped. Empty names, "." and "./" are
  // skipped rather than refused. Leading separators, drive letters, any colon, a whole ".."
  // component and embedded NULs are Unsafe. Trailing or doubled separators collapse, while "..a"
  // and "b.." are ordinary names because only a whole ".." component is refused.
  for (const auto& c : cases) {
    auto got = sanitize_entry_path(c.name);
    EXPECT_EQ(got.verdict, c.verdict) << c.name;
    if (c.verdict == V::Path) {
      EXPECT_EQ(got.relative().string(), c.path) << c.name;
    }
  }
}

TEST(EntryPath, ZipNamesAreUtf8OrCodePage437) {
  // A name that is valid UTF-8 comes back unchanged; any other name is read as code page 437 and
  // re-encoded as UTF-8.
  EXPECT_EQ(*decode_zip_entry_name("caf\xC3\xA9"), "caf\xC3\xA9");
  // 0x82 is "é" and 0xE1 "ß" in code page 437.
  EXPECT_EQ(*decode_zip_entry_name("caf\x82\xE1"), "caf\xC3\xA9\xC3\x9F");
}

TEST(Messages, UnsafeAndUnsupportedNamesAreQuoted) {
  // Quotes, backslashes and newlines inside a name are escaped, so a hostile name stays on one
  // line and cannot end the quoted text early.
  EXPECT_EQ(InstallError::unsafe_path("../e\"v\\il\n").message(),
            "archive contains an unsafe path: \"../e\\\"v\\\\il\\n\"");
  EXPECT_EQ(InstallError::unsupported_entry("link").message(),
            "archive contains an unsupported entry (links are not allowed): \"link\"");
  EXPECT_EQ(InstallError::size_mismatch(10, 9).message(),
            "download size mismatch: expected 10 bytes, got 9");
  EXPECT_EQ(InstallError::checksum_mismatch("AB", "ab").message(),
            "checksum mismatch: expected AB, got ab");
  EXPECT_EQ(InstallError::missing_client("tarnwick_client").message(),
            "archive does not contain tarnwick_client at its root");
  // The io message joins its context with the system's text for the errno value.
  EXPECT_EQ(InstallError::io("writing download", ENOSPC).message(),
            "writing download: No space left on device");
  // A byte that is not valid UTF-8 (0xFF here) becomes the U+FFFD replacement character, EF BF BD.
  EXPECT_EQ(path_text(std::filesystem::path("a\xFF"
                                            "b")),
            "a\xEF\xBF\xBD"
            "b");
}

TEST(Progress, ThrottleSpacesMessagesAndAlwaysSendsTheLast) {
  using namespace std::chrono_literals;
  auto t0 = ProgressThrottle::Clock::now();
  ProgressThrottle th{t0, 0, 0.0, InstallPhase::Downloading};
  // An update 119 ms after the start is held back, while one at 200 ms goes out.
  EXPECT_FALSE(throttle_progress_at(th, 100, 1000, t0 + 119ms));
  auto first = throttle_progress_at(th, 200, 1000, t0 + 200ms);
  ASSERT_TRUE(first);
  EXPECT_DOUBLE_EQ(first->rate, 1000.0);  // 200 bytes in 0.2 s
  // At 50 ms after the last message this update is held back, so the spacing counts from the last
  // message sent rather than from the start.
  EXPECT_FALSE(throttle_progress_at(th, 300, 1000, t0 + 250ms));
  // Reaching the total goes out at once; the rate is smoothed.
  auto last = throttle_progress_at(th, 1000, 1000, t0 + 300ms);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->done, 1000u);
  // The new sample is 800 bytes (1000 - 200) in 0.1 s (300 ms - 200 ms), which is 8000 B/s. It is
  // blended as 0.3 × 8000 + 0.7 × 1000 = 3100.
  EXPECT_DOUBLE_EQ(last->rate, 0.3 * 8000.0 + 0.7 * 1000.0);
  // A clock that reads earlier counts as no time: the rate uses 1 ms.
  ProgressThrottle early{t0, 0, 0.0, InstallPhase::Verifying};
  auto e = throttle_progress_at(early, 5, 5, t0 - 1s);
  ASSERT_TRUE(e);
  // 5 bytes over the 1 ms floor gives 5000 B/s. As in the first message above, a throttle starting
  // at rate 0.0 reports its first measured rate without blending.
  EXPECT_DOUBLE_EQ(e->rate, 5000.0);
  // The phase in the event comes from the throttle, not from the call.
  EXPECT_EQ(e->phase, InstallPhase::Verifying);
}

TEST(Progress, JsonForm) {
  // The phase is written as its lowercase name and done and total as integers. bytesPerSec always
  // has a decimal point, 1e6 is written out in full, and an infinite rate becomes null because
  // JSON has no infinity.
  EXPECT_EQ(progress_event_text({InstallPhase::Downloading, 0, 42, 0.0}),
            R"({"phase":"downloading","done":0,"total":42,"bytesPerSec":0.0})");
  EXPECT_EQ(progress_event_text({InstallPhase::Verifying, 1, 2, 1234.5}),
            R"({"phase":"verifying","done":1,"total":2,"bytesPerSec":1234.5})");
  EXPECT_EQ(progress_event_text({InstallPhase::Finalizing, 0, 0, 1e6}),
            R"({"phase":"finalizing","done":0,"total":0,"bytesPerSec":1000000.0})");
  EXPECT_EQ(to_compact_json(progress_event_json({InstallPhase::Extracting, 0, 0, 0.0})),
            R"({"phase":"extracting","done":0,"total":0,"bytesPerSec":0.0})");
  EXPECT_EQ(to_compact_json(progress_event_json({InstallPhase::Extracting, 0, 0, 1.0 / 0.0})),
            R"({"phase":"extracting","done":0,"total":0,"bytesPerSec":null})");
}

TEST(InstallState, NextState) {
  // The helper builds a state with a current and a previous version and no install time.
  auto s = [](std::optional<std::string> c, std::optional<std::string> p) {
    return InstalledState{c, p, std::nullopt};
  };
  // The cases cover a first install, where there is no previous; an upgrade, which moves current
  // into previous; a reinstall of current, which keeps previous; a rollback, which swaps the two;
  // current equal to previous, where reinstalling clears previous so no version is kept twice; and
  // a missing current, where the old previous survives.
  struct Case {
    InstalledState before;
    std::string version;
    std::optional<std::string> previous;
  } cases[] = {
      {s(std::nullopt, std::nullopt), "1.0.0", std::nullopt},
      {s("1.0.0", std::nullopt), "1.1.0", "1.0.0"},
      {s("1.1.0", "1.0.0"), "1.1.0", "1.0.0"},
      {s("1.1.0", "1.0.0"), "1.0.0", "1.1.0"},
      {s("1.1.0", "1.1.0"), "1.1.0", std::nullopt},
      {s(std::nullopt, "0.9.0"), "1.0.0", "0.9.0"},
  };
  for (const auto& c : cases) {
    // The timestamp is passed in and stored exactly as given, which keeps the result
    // deterministic.
    auto next = next_install_state(c.before, c.version, "2025-01-01T00:00:00Z");
    EXPECT_EQ(next.current_version, c.version);
    EXPECT_EQ(next.previous_version, c.previous) << c.version;
    EXPECT_EQ(next.installed_at, "2025-01-01T00:00:00Z");
  }
  // Kept versions list current first, then previous only when it is set.
  EXPECT_EQ(collect_kept_versions(s("2", "1")), (std::vector<std::string>{"2", "1"}));
  EXPECT_EQ(collect_kept_versions(s("2", std::nullopt)), (std::vector<std::string>{"2"}));
}

}  // namespace
}  // namespace tw

// The update check against a local server: the status rules, the manifest's body rules with
// their texts, the version order and the time limit.
#include <chrono>

#include "base/json.h"
#include "update/update_check.h"
#include "update/update_fixture.h"

namespace tw::test {
namespace {

using namespace std::chrono_literals;

// Every check runs as version "0.3.0" against the fixture's endpoint; the 15 s default limit is
// well above any reply these tests send without a delay.
Result<std::optional<FoundUpdate>> check(UpdateTest& t, std::chrono::milliseconds limit = 15000ms) {
  return check_for_update(*t.http, {t.endpoint()}, "0.3.0", limit);
}

class UpdateCheckTest : public UpdateTest {};

// A 204 is a successful check that finds no update, not an error, and leaves exactly one Info
// line.
TEST_F(UpdateCheckTest, NoContentIsNoUpdateAndLogged) {
  server.serve("/launcher-version.json", TestReply::error(204));
  auto found = check(*this);
  ASSERT_TRUE(found) << found.error();
  EXPECT_FALSE(*found);
  EXPECT_EQ(log.messages(log::Level::Info, log::kUpdate),
            std::vector<std::string>{"update endpoint returned 204 No Content"});
}

// Each case drives one reply through the same check: the first ten and the duplicate key must
// fail, and the two well-formed manifests, top-level and per-platform, must both yield 9.0.0.
TEST_F(UpdateCheckTest, StatusAndBodyRules) {
  const std::string ok_entry = R"({"url":"http://127.0.0.1/p.tar.gz","signature":"sig"})";
  struct Case {
    const char* what;
    TestReply reply;
    std::string error;  // empty: an update 9.0.0 is found
  };
  const std::vector<Case> cases = {
      {"404", TestReply::error(404, "gone"),
       "update endpoint did not respond with a successful status code"},
      {"500", TestReply::error(500),
       "update endpoint did not respond with a successful status code"},
      {"not JSON", TestReply::text("<html>"), "failed to deserialize update response: "},
      {"not an object", TestReply::text("[1]"),
       "failed to deserialize update response: the response is not a JSON object"},
      {"no version", TestReply::text(R"({"platforms":{"linux-x86_64":)" + ok_entry + "}}"),
       "failed to deserialize update response: missing field `version`"},
      {"bad version", TestReply::text(R"({"version":"v9","url":"u","signature":"s"})"),
       "failed to deserialize update response: `version` \"v9\" is not a semantic version"},
      {"no url", TestReply::text(R"({"version":"9.0.0","signature":"s"})"),
       "the `url` field was not set on the updater response"},
      {"no signature", TestReply::text(R"({"version":"9.0.0","url":"u"})"),
       "the `signature` field was not set on the updater response"},
      {"other platform only",
       TestReply::text(R"({"version":"9.0.0","platforms":{"windows-x86_64":)" + ok_entry + "}}"),
       "the update response has no package for the platform linux-x86_64"},
      {"platform entry without url",
       TestReply::text(R"({"version":"9.0.0","platforms":{"linux-x86_64":{"signature":"s"}}})"),
       "failed to deserialize update response: missing field `url` of the platform linux-x86_64"},
      {"duplicate key",
       TestReply::text(R"({"version":"9.0.0","version":"0.1.0","url":"u","signature":"s"})"),
       "failed to deserialize update response: "},
      {"top-level form", TestReply::text(R"({"version":"9.0.0","url":"u","signature":"s"})"), ""},
      {"platforms form",
       TestReply::text(
           R"({"version":"9.0.0","notes":"n","pub_date":"2026-01-01T00:00:00Z","platforms":{"linux-x86_64":)" +
           ok_entry + "}}"),
       ""},
  };
  for (const auto& c : cases) {
    // serve replaces the route, so each case sees only its own reply.
    server.serve("/launcher-version.json", c.reply);
    auto found = check(*this);
    if (c.error.empty()) {
      ASSERT_TRUE(found) << c.what << ": " << found.error();
      ASSERT_TRUE(*found) << c.what;
      EXPECT_EQ((*found)->version, "9.0.0") << c.what;
      EXPECT_EQ((*found)->current_version, "0.3.0") << c.what;
      continue;
    }
    ASSERT_FALSE(found) << c.what;
    // An expected text ending in ": " is only a prefix, because what follows comes from the JSON
    // parser; the check also requires that some detail follows it.
    if (c.error.ends_with(": ")) {
      EXPECT_TRUE(found.error().starts_with(c.error)) << c.what << ": " << found.error();
      EXPECT_GT(found.error().size(), c.error.size()) << c.what;
    } else {
      EXPECT_EQ(found.error(), c.error) << c.what;
    }
  }
}

// The running version is 0.3.0: build metadata does not count, so 0.3.0+build.7 is equal; a
// prerelease ranks below its release, so 0.3.0-rc.1 is lower while 0.3.1-alpha is higher; parts
// compare as numbers, so 0.10.0 is above 0.3.0.
TEST_F(UpdateCheckTest, OnlyAVersionStrictlyAboveTheRunningOneIsAnUpdate) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"0.3.0", false}, {"0.3.0+build.7", false}, {"0.3.0-rc.1", false},
      {"0.2.9", false}, {"0.3.1-alpha", true},    {"0.3.1", true},
      {"0.4.0", true},  {"1.0.0", true},          {"0.10.0", true},
  };
  for (const auto& [version, newer] : cases) {
    server.serve("/launcher-version.json",
                 TestReply::text(R"({"version":")" + version + R"(","url":"u","signature":"s"})"));
    auto found = check(*this);
    ASSERT_TRUE(found) << version << ": " << found.error();
    EXPECT_EQ(found->has_value(), newer) << version;
  }
}

// The head is held back 3000 ms while the limit is 400 ms, so the check must give up on the limit
// rather than wait for the server.
TEST_F(UpdateCheckTest, TheTimeLimitCoversTheWholeRequest) {
  TestReply slow = TestReply::text(R"({"version":"9.0.0","url":"u","signature":"s"})");
  slow.delay_head = 3000ms;
  server.serve("/launcher-version.json", slow);
  auto found = check(*this, 400ms);
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error(), "operation timed out: no answer within 400 ms");
}

// The body is leading spaces followed by "{}", which is valid JSON, so only its size can cause the
// refusal; the message must name the limit as 1048576 bytes.
TEST_F(UpdateCheckTest, AnOversizedManifestIsRefused) {
  server.serve("/launcher-version.json",
               TestReply::text(std::string(UPDATE_MANIFEST_MAX_BYTES + 10, ' ') + "{}"));
  auto found = check(*this);
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error(),
            "failed to deserialize update response: the response is larger than 1048576 bytes");
}

}  // namespace
}  // namespace tw::test

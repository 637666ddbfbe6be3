/*
 * Tests parse_deep_link over a table of accepted and rejected links, and the log and URL text of a
 * parsed link. Scheme and host match in any case, and surrounding whitespace, a query, a fragment
 * and trailing slashes are ignored. A replay id keeps its case and may be 64 characters but not
 * 65. Dots, percent escapes and a further path part are rejected.
 */
#include <gtest/gtest.h>

#include "launch/links.h"

namespace tw {
namespace {

TEST(DeepLinks, ParseTable) {
  const std::string id64(64, 'a'), id65(65, 'a');
  struct Case {
    std::string link;
    std::optional<DeepLink> expected;
  };
  const DeepLink account{DeepLink::Kind::Account, {}};
  auto replay = [](std::string id) { return DeepLink{DeepLink::Kind::Replay, std::move(id)}; };
  const std::vector<Case> cases = {
      {"tarnwick://account", account},
      {"TARNWICK://Account/", account},
      {"tarnwick://account?from=web#x", account},
      {"  tarnwick://account \n", account},
      {"tarnwick://account//", account},
      {"TarnWick://REPLAY/AbC-_9/?t=1", replay("AbC-_9")},
      {"tarnwick://replay/" + id64, replay(id64)},
      {"tarnwick://replay/x#frag", replay("x")},
      {"tarnwick://accounts", std::nullopt},
      {"tarnwick://replay/" + id65, std::nullopt},
      {"tarnwick://replay/", std::nullopt},
      {"tarnwick://replay", std::nullopt},
      {"tarnwick://replay/a.b", std::nullopt},
      {"tarnwick://replay/a%20b", std::nullopt},
      {"tarnwick://replay/a/b", std::nullopt},
      {"tarnwick://replays/a", std::nullopt},
      {"tarnwick:account", std::nullopt},
      {"https://account", std::nullopt},
      {"tarnwickx://account", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_deep_link(c.link), c.expected) << c.link;
}

TEST(DeepLinks, RenderingAndCanonicalAddress) {
  DeepLink replay{DeepLink::Kind::Replay, "AbC"};
  EXPECT_EQ(deep_link_log_text(replay), "Replay(\"AbC\")");
  // A default DeepLink is the account kind.
  EXPECT_EQ(deep_link_log_text(DeepLink{}), "Account");
  EXPECT_EQ(canonical_replay_url(replay), "tarnwick://replay/AbC");
}

}  // namespace
}  // namespace tw

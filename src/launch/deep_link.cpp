/*
 * Parses links of the launcher's URL scheme into an Account or Replay deep link, and turns a link
 * back into log text or a canonical replay URL. Parsing accepts any case in the scheme and path
 * words, and it ignores surrounding white space, a query, a fragment and trailing slashes. The
 * replay id is checked strictly.
 */
#include <fmt/format.h>

#include "base/text.h"
#include "launch/links.h"

namespace tw {
namespace {
bool is_replay_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::string deep_link_log_text(const DeepLink& link) {
  if (link.kind == DeepLink::Kind::Account) return "Account";
  return fmt::format("Replay({})", tw::quoted(link.replay_id));
}

std::optional<DeepLink> parse_deep_link(std::string_view link) {
  link = trim_unicode_white_space(link);
  std::size_t sep = link.find("://");
  if (sep == std::string_view::npos || !equal_ignoring_ascii_case(link.substr(0, sep), URL_SCHEME))
    return std::nullopt;
  std::string_view rest = link.substr(sep + 3);
  rest = rest.substr(0, rest.find_first_of("?#"));
  while (rest.ends_with('/')) rest.remove_suffix(1);
  if (equal_ignoring_ascii_case(rest, "account")) return DeepLink{DeepLink::Kind::Account, {}};
  std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view id = rest.substr(slash + 1);
  // Example: "<scheme>://Replay/abc_1/?x=1" leaves rest as "Replay/abc_1" and gives the id
  // "abc_1". "replay/a/b" fails, since '/' is not allowed in an id.
  if (!equal_ignoring_ascii_case(rest.substr(0, slash), "replay") || !is_replay_id(id))
    return std::nullopt;
  return DeepLink{DeepLink::Kind::Replay, std::string(id)};
}

std::string canonical_replay_url(const DeepLink& link) {
  return fmt::format("{}://replay/{}", URL_SCHEME, link.replay_id);
}

}  // namespace tw

#pragma once
// Links of the launcher's URL scheme: tarnwick://account and tarnwick://replay/{id}.
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/json.h"
#include "base/notice.h"
#include "base/result.h"
#include "shell/shell.h"

namespace tw {

inline constexpr std::string_view URL_SCHEME = "tarnwick";

struct DeepLink {
  enum class Kind { Account, Replay };
  Kind kind = Kind::Account;
  std::string replay_id;  // Replay only
  bool operator==(const DeepLink&) const = default;
};

// Account, or Replay("id").
std::string deep_link_log_text(const DeepLink& link);

// Recognises a link (blanks around it removed first); none for anything else.
std::optional<DeepLink> parse_deep_link(std::string_view link);

// The address the game client gets: "tarnwick://replay/" and the id as parsed.
std::string canonical_replay_url(const DeepLink& link);

// Sends the "notice" event with the notice to the window main.
Status emit_notice_event(shell::AppHandle& app, const Notice& notice);

// Performs what one link means: the account link brings the window forward; a replay link starts
// the game and ends the launcher, or shows and stores a notice when the start fails.
void handle_link(shell::AppHandle& app, const std::string& link);

// The listener of "deep-link://new-url": the payload is an array of URL texts; any element that
// is not a URL drops the whole event.
void on_deep_link_urls(shell::AppHandle& app, const Json& payload);

}  // namespace tw

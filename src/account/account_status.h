#pragma once
// The account panel's record, AccountStatus, and how it is worked out from the saved sign-in and
// the account API.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "account/session_file.h"
#include "base/json.h"
#include "base/notice.h"
#include "client/api_client.h"

namespace tw {

struct AppState;

enum class AccountState { SignedOut = 0, Waiting = 1, SignedIn = 2, NoAccess = 3 };

struct AccountStatus {
  AccountState state = AccountState::SignedOut;
  std::optional<std::string> shown_name;
  std::optional<std::string> access;
  std::optional<std::string> invitation_code;
  std::optional<std::string> invite_link;
  bool offline = false;
  std::optional<Notice> notice;
  bool operator==(const AccountStatus&) const = default;
};

inline constexpr std::string_view PLAYER_FALLBACK_NAME = "Player";
inline constexpr std::string_view SIGNED_OUT_BY_SERVER_TEXT =
    "You were signed out: this computer was signed out on the account site, the password "
    "changed, or the account was deleted.";

const char* account_state_text(AccountState state);  // "signedOut", "waiting", ...
// The seven keys in order, null for every absent value.
Json write_account_status(const AccountStatus& status);

AccountStatus signed_out_status(std::optional<Notice> notice = std::nullopt);
AccountStatus waiting_status();

std::string shown_name(const SessionFile& session);
std::optional<std::string> account_shown_name(std::string_view display_name, std::string_view tag);
std::optional<std::string> access_label(const std::vector<std::string>& entitlements);
AccountStatus account_status_from_account(const SessionFile& session, const Account& account,
                                          std::optional<Notice> notice);
AccountStatus offline_account_status(const SessionFile& session, std::optional<Notice> notice);
// After the server ended the sign-in: removes session.json (only while it still holds the token
// that was used) and answers "signedOut" with the signed-out notice.
AccountStatus sign_out_locally(const std::filesystem::path& path, const ApiError& error,
                               std::string_view refresh_token_used);

// The account status as account_status answers it; the error is the missing home folder's text.
Result<AccountStatus> account_status(AppState& state);

}  // namespace tw

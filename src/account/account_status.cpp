/*
 * Works out the account panel's record from the saved sign-in file and the account API, and writes
 * it as JSON for the page. status_from_file reads the file, asks first for a join ticket and then
 * for the account, and saves the ticket, expiry and name changes back into the file. A save
 * happens only while the file still holds the refresh token that was read. An ended session
 * removes the file and signs out. A server that can't be reached, or a reply that fails, gives an
 * offline signed-in status from the file's own data. account_status returns "waiting" while a
 * browser sign-in is pending. Otherwise it adds any stored notice.
 */
#include "account/account_status.h"

#include <algorithm>

#include "base/base64.h"
#include "base/log.h"
#include "config/deployment.h"
#include "state/app_state.h"

namespace tw {

// SignedOut falls through to the final return, which also covers any value outside the enum.
const char* account_state_text(AccountState state) {
  switch (state) {
    case AccountState::Waiting:
      return "waiting";
    case AccountState::SignedIn:
      return "signedIn";
    case AccountState::NoAccess:
      return "noAccess";
    case AccountState::SignedOut:
      break;
  }
  return "signedOut";
}

// Every key is always written; an absent optional becomes null rather than a missing key.
Json write_account_status(const AccountStatus& s) {
  auto text_or_null = [](const std::optional<std::string>& v) {
    return v ? Json(*v) : Json(nullptr);
  };
  Json j = Json::object();
  j["state"] = account_state_text(s.state);
  j["shownName"] = text_or_null(s.shown_name);
  j["access"] = text_or_null(s.access);
  j["invitationCode"] = text_or_null(s.invitation_code);
  j["inviteLink"] = text_or_null(s.invite_link);
  j["offline"] = s.offline;
  j["notice"] = s.notice ? write_notice(*s.notice) : Json(nullptr);
  return j;
}

AccountStatus signed_out_status(std::optional<Notice> notice) {
  AccountStatus s;
  s.notice = std::move(notice);
  return s;
}

AccountStatus waiting_status() {
  AccountStatus s;
  s.state = AccountState::Waiting;
  return s;
}

std::string shown_name(const SessionFile& session) {
  std::string name =
      session.display_name.empty() ? std::string(PLAYER_FALLBACK_NAME) : session.display_name;
  return name + "#" + session.tag;
}

// An empty tag gives no name, so the caller falls back to the file's name. An empty display name
// with tag "12" gives "Player#12".
std::optional<std::string> account_shown_name(std::string_view display_name, std::string_view tag) {
  if (tag.empty()) return std::nullopt;
  std::string name(display_name.empty() ? PLAYER_FALLBACK_NAME : display_name);
  return name + "#" + std::string(tag);
}

// "full_game" wins over "early_access" when both are present. Neither gives no label, which later
// means NoAccess.
std::optional<std::string> access_label(const std::vector<std::string>& entitlements) {
  auto has = [&](std::string_view e) {
    return std::find(entitlements.begin(), entitlements.end(), e) != entitlements.end();
  };
  if (has("full_game")) return "Full game";
  if (has("early_access")) return "Early access";
  return std::nullopt;
}

AccountStatus account_status_from_account(const SessionFile& session, const Account& account,
                                          std::optional<Notice> notice) {
  AccountStatus s;
  s.shown_name = account_shown_name(account.display_name, account.tag);
  if (!s.shown_name) s.shown_name = shown_name(session);
  s.access = access_label(account.entitlements);
  if (!account.invitation_code.empty()) {
    s.invitation_code = account.invitation_code;
    // The invite link is the account site plus "/register?invite=" and the code; neither field is
    // set for an empty code.
    s.invite_link = std::string(ACCOUNT_SITE) + "/register?invite=" + account.invitation_code;
  }
  // The state follows only the access label: a known entitlement means SignedIn, anything else
  // NoAccess.
  s.state = s.access ? AccountState::SignedIn : AccountState::NoAccess;
  s.offline = false;
  s.notice = std::move(notice);
  return s;
}

// Offline counts as SignedIn whatever the access. The access label is filled only when both base64
// fields decode and the ticket opens; otherwise it stays null.
AccountStatus offline_account_status(const SessionFile& session, std::optional<Notice> notice) {
  AccountStatus s;
  s.state = AccountState::SignedIn;
  s.offline = true;
  s.shown_name = shown_name(session);
  if (session.ticket) {
    auto ticket = base64_decode(session.ticket->ticket);
    auto signature = base64_decode(session.ticket->signature);  // decoded only, never verified
    if (ticket && signature) {
      if (auto opened = decode_join_ticket(*ticket)) s.access = access_label(opened->entitlements);
    }
  }
  s.notice = std::move(notice);
  return s;
}

AccountStatus sign_out_locally(const std::filesystem::path& path, const ApiError& error,
                               std::string_view refresh_token_used) {
  log::info(log::kAccount, "session ended on the API side ({}); removing {}",
            format_api_error(error), path.string());
  // A newer sign-in saved meanwhile is not the one the server ended: it stays.
  if (auto removed = delete_session_file_if_current(path, refresh_token_used); !removed)
    log::warn(log::kAccount, "cannot remove {}: {}", path.string(), removed.error());
  // The signed-out notice is returned even when the file could not be removed; that failure is
  // only logged.
  return signed_out_status(new_notice(NoticeTone::Info, std::string(SIGNED_OUT_BY_SERVER_TEXT)));
}

namespace {

// Saves a changed record, unless the file no longer holds the sign-in that was read.
void save_changes(const std::filesystem::path& path, const SessionFile& session,
                  const std::string& token_read) {
  if (auto written = rewrite_session_file_if_current(path, session, token_read); !written)
    log::warn(log::kAccount, "cannot update {}: {}", path.string(), written.error());
}

AccountStatus status_from_file(const std::filesystem::path& path, const ApiClient& api) {
  auto loaded = load_session_file(path);
  if (!loaded) {
    log::warn(log::kAccount, "cannot read {}: {}", path.string(), loaded.error());
    return signed_out_status(
        new_notice(NoticeTone::Error, "Couldn't read the saved sign-in: " + loaded.error()));
  }
  // No file at all is a plain signed-out status with no notice.
  if (!loaded->has_value()) return signed_out_status();
  SessionFile session = std::move(**loaded);
  // The token is copied before the session changes, so both API calls and every save check against
  // the sign-in that was actually read.
  const std::string token = session.refresh_token;
  const ApiClient client = api.with_token(token);

  auto ticket = client.get_join_ticket();
  if (!ticket) {
    const ApiError& error = ticket.error();
    if (is_session_ended(error)) return sign_out_locally(path, error, token);
    log::warn(log::kAccount, "join ticket: {}", format_api_error(error));
    // Timeouts and unavailability go offline silently. Any other failure goes offline with the
    // server's message as an error notice.
    if (error.code == ErrorCode::DeadlineExceeded || error.code == ErrorCode::Unavailable)
      return offline_account_status(session, std::nullopt);
    return offline_account_status(
        session, new_notice(NoticeTone::Error, "The account server answered: " + error.message));
  }
  if (ticket->join_ticket) session.ticket = stored_ticket_from_signed(*ticket->join_ticket);
  if (ticket->refresh_expires_at) session.refresh_expires_at = ticket->refresh_expires_at->seconds;
  // Written even when the reply carried neither a ticket nor an expiry.
  save_changes(path, session, token);

  auto me = client.get_me();
  if (!me) {
    if (is_session_ended(me.error())) return sign_out_locally(path, me.error(), token);
    log::warn(log::kAccount, "get me: {}", format_api_error(me.error()));
    return offline_account_status(session, std::nullopt);
  }
  // A reply without an account still counts as offline, although the server answered.
  if (!me->account) return offline_account_status(session, std::nullopt);
  const Account& account = *me->account;
  // The file is rewritten a second time only when the name or tag actually changed.
  if (account.display_name != session.display_name || account.tag != session.tag) {
    session.display_name = account.display_name;
    session.tag = account.tag;
    save_changes(path, session, token);
  }
  return account_status_from_account(session, account, std::nullopt);
}

}  // namespace

Result<AccountStatus> account_status(AppState& state) {
  // A pending browser sign-in answers "waiting" without reading the file or calling the API.
  bool waiting = state.pending_sign_in.with([](const auto& slot) { return slot.has_value(); });
  if (waiting) return waiting_status();
  auto path = session_file_path();
  if (!path) return fail(path.take_error());
  AccountStatus status = status_from_file(*path, *state.api);
  // The stored notice is taken every time, so it shows at most once. It is dropped when the file's
  // status already carries a notice of its own.
  std::optional<Notice> stored = take(state.pending_notice);
  if (!status.notice) status.notice = std::move(stored);
  return status;
}

}  // namespace tw

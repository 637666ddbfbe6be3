#pragma once
// The protobuf messages of the account API (package tarnwick.api.v1), as far as the launcher
// encodes or decodes them. Decoders give the message or an error text that names the messages and
// fields on the way to the failure; encoders write fields in number order, defaults left out.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace tw {

struct Timestamp {
  std::int64_t seconds = 0;
  std::int32_t nanos = 0;
  bool operator==(const Timestamp&) const = default;
};

struct JoinTicket {
  std::uint32_t ticket_version = 0;
  std::string account_id;
  std::string tag;
  std::string display_name;
  std::optional<Timestamp> issued_at;
  std::optional<Timestamp> expires_at;
  std::string key_id;
  std::vector<std::string> providers;
  std::vector<std::string> entitlements;
  bool operator==(const JoinTicket&) const = default;
};

struct SignedJoinTicket {
  std::string ticket;     // the encoded JoinTicket
  std::string signature;  // stored for the game, never verified here
  std::string key_id;
  bool operator==(const SignedJoinTicket&) const = default;
};

struct Identity {
  std::uint32_t provider = 0;
  std::string subject;
  std::optional<Timestamp> verified_at;
  std::optional<Timestamp> created_at;
  bool operator==(const Identity&) const = default;
};

struct Account {
  std::string account_id;
  std::string display_name;
  std::string tag;
  std::uint32_t state = 0;
  std::optional<Timestamp> member_since;
  std::vector<Identity> identities;
  std::string invitation_code;
  std::vector<std::string> entitlements;
  std::uint32_t invited_count = 0;
  bool operator==(const Account&) const = default;
};

struct Session {
  std::string refresh_token;
  std::string session_id;
  std::optional<Timestamp> refresh_expires_at;
  std::optional<Account> account;
  std::optional<SignedJoinTicket> join_ticket;
  bool operator==(const Session&) const = default;
};

struct GetMeResponse {
  std::optional<Account> account;
  bool operator==(const GetMeResponse&) const = default;
};

struct GetJoinTicketResponse {
  std::optional<SignedJoinTicket> join_ticket;
  std::optional<Timestamp> refresh_expires_at;
  bool operator==(const GetJoinTicketResponse&) const = default;
};

struct StartBrowserSignInResponse {
  std::string request_id;
  std::string url;
  std::optional<Timestamp> expires_at;
  bool operator==(const StartBrowserSignInResponse&) const = default;
};

struct FinishBrowserSignInResponse {
  std::optional<Session> session;
  bool new_account = false;
  bool operator==(const FinishBrowserSignInResponse&) const = default;
};

// The reply of SignOut: no known fields; whatever arrives is skipped.
struct SignOutResponse {
  bool operator==(const SignOutResponse&) const = default;
};

// The body of GetMe, GetJoinTicket and SignOut: zero bytes.
struct EmptyRequest {};

struct StartBrowserSignInRequest {
  std::string client_name;
  std::uint32_t loopback_port = 0;
  std::string code_challenge;
  std::int32_t intent = 0;  // 1 to sign in, 2 to create an account
};

struct FinishBrowserSignInRequest {
  std::string code;
  std::string code_verifier;
};

Result<GetMeResponse> decode_get_me_response(std::string_view bytes);
Result<GetJoinTicketResponse> decode_get_join_ticket_response(std::string_view bytes);
Result<StartBrowserSignInResponse> decode_start_browser_sign_in_response(std::string_view bytes);
Result<FinishBrowserSignInResponse> decode_finish_browser_sign_in_response(std::string_view bytes);
Result<SignOutResponse> decode_sign_out_response(std::string_view bytes);
// Opens the ticket bytes of a SignedJoinTicket.
Result<JoinTicket> decode_join_ticket(std::string_view bytes);

std::string encode(const EmptyRequest& request);
std::string encode(const StartBrowserSignInRequest& request);
std::string encode(const FinishBrowserSignInRequest& request);

}  // namespace tw

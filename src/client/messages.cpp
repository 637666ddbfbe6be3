/*
 * Decodes the account API's protobuf replies and encodes its requests. Each decoder calls
 * decode_fields, which walks the fields of one message with wire::Reader and passes each field to
 * a handler that switches on the field number. The handler calls a typed reader, which checks the
 * wire type and fills the output. Error texts gain a prefix at each level as they return, giving
 * for example "GetMeResponse.account: Account.identities: Identity.subject: text is not valid
 * UTF-8". Unknown field numbers return Seen::Unknown and are skipped; depth grows by one per
 * nested message and is checked against wire::kMaxDepth.
 */
#include "client/messages.h"

#include <fmt/format.h>

#include <optional>

#include "base/utf8.h"
#include "client/wire.h"

namespace tw {
namespace {

using wire::Field;
using wire::WireType;

// What a message's field handler says about one field.
enum class Seen { Known, Unknown };
using FieldResult = Result<Seen>;

// A wrong wire type fails the whole decode rather than skipping the field, so a varint where a
// string belongs is an error.
FieldResult expect(const Field& f, WireType type, std::string_view name) {
  if (f.type != type)
    return fail(fmt::format("{}: wire type {} where {} is expected", name,
                            wire::wire_type_name(f.type), wire::wire_type_name(type)));
  return Seen::Known;
}

// Text must be valid UTF-8, unlike read_bytes, which takes the payload as it is. Because assign
// replaces the value, a repeated occurrence of a singular field leaves the last value.
FieldResult read_string(const Field& f, std::string_view name, std::string& out) {
  if (auto r = expect(f, WireType::Len, name); !r) return r;
  if (!utf8_is_valid(f.payload)) return fail(fmt::format("{}: text is not valid UTF-8", name));
  out.assign(f.payload);
  return Seen::Known;
}

FieldResult read_bytes(const Field& f, std::string_view name, std::string& out) {
  if (auto r = expect(f, WireType::Len, name); !r) return r;
  out.assign(f.payload);
  return Seen::Known;
}

// Each occurrence appends exactly one element; an invalid one fails the decode instead of being
// dropped.
FieldResult read_repeated_string(const Field& f, std::string_view name,
                                 std::vector<std::string>& out) {
  std::string element;
  if (auto r = read_string(f, name, element); !r) return r;
  out.push_back(std::move(element));
  return Seen::Known;
}

// Timestamp.seconds keeps all 64 bits, so a negative value sent as a ten-byte varint comes back
// negative; a negative nanos sent sign-extended returns to its int32 value.
template <class T>
FieldResult read_varint(const Field& f, std::string_view name, T& out) {
  if (auto r = expect(f, WireType::Varint, name); !r) return r;
  out = static_cast<T>(f.value);  // int32 and uint32 keep the low 32 bits, as protobuf does
  return Seen::Known;
}

// Any nonzero varint reads as true, not only 1.
FieldResult read_bool(const Field& f, std::string_view name, bool& out) {
  if (auto r = expect(f, WireType::Varint, name); !r) return r;
  out = f.value != 0;
  return Seen::Known;
}

// Reads the fields of one message; on_field handles the known ones.
template <class Handler>
Status decode_fields(std::string_view message, std::string_view bytes, int depth,
                     Handler&& on_field) {
  // The depth check runs before any field is read, so a message nested too deeply fails even when
  // it is empty. The top level starts at 0, and read_message and read_repeated_message add one per
  // level. Empty bytes give a message with every field at its default.
  if (depth > wire::kMaxDepth)
    return fail(fmt::format("{}: nesting deeper than 100 levels", message));
  wire::Reader reader(bytes, depth);
  while (!reader.at_end()) {
    auto field = reader.next();
    // A field that cannot be read stops the decode; only this message's name is added, and the
    // outer levels add theirs as the error returns.
    if (!field) return fail(fmt::format("{}: {}", message, field.error()));
    auto seen = on_field(*field, depth);
    // Known and Unknown are treated alike; only a failure ends the loop.
    if (!seen) return fail(fmt::format("{}.{}", message, seen.error()));
  }
  return {};
}

// A nested message field: a repeat is merged into the value decoded so far.
template <class T, class Decode>
FieldResult read_message(const Field& f, std::string_view name, int depth, std::optional<T>& out,
                         Decode&& decode) {
  if (auto r = expect(f, WireType::Len, name); !r) return r;
  // The value is created only when absent, which makes a repeat merge: a second "account" decodes
  // into the existing Account, so its scalars are overwritten and its lists extended. An empty
  // nested payload still leaves the optional set, with defaults.
  if (!out) out.emplace();
  if (auto s = decode(f.payload, depth + 1, *out); !s)
    return fail(fmt::format("{}: {}", name, s.error()));
  return Seen::Known;
}

template <class T, class Decode>
FieldResult read_repeated_message(const Field& f, std::string_view name, int depth,
                                  std::vector<T>& out, Decode&& decode) {
  if (auto r = expect(f, WireType::Len, name); !r) return r;
  // Each occurrence starts from a fresh value, so unlike read_message, repeats become separate
  // elements.
  T element{};
  if (auto s = decode(f.payload, depth + 1, element); !s)
    return fail(fmt::format("{}: {}", name, s.error()));
  out.push_back(std::move(element));
  return Seen::Known;
}

// Neither seconds nor nanos is range-checked; whatever the varints hold is kept.
Status decode_timestamp(std::string_view bytes, int depth, Timestamp& out) {
  return decode_fields("Timestamp", bytes, depth, [&](const Field& f, int) -> FieldResult {
    switch (f.number) {
      case 1:
        return read_varint(f, "seconds", out.seconds);
      case 2:
        return read_varint(f, "nanos", out.nanos);
      default:
        return Seen::Unknown;
    }
  });
}

Status decode_join_ticket_into(std::string_view bytes, int depth, JoinTicket& out) {
  return decode_fields("JoinTicket", bytes, depth, [&](const Field& f, int d) -> FieldResult {
    switch (f.number) {
      case 1:
        return read_varint(f, "ticket_version", out.ticket_version);
      case 2:
        return read_string(f, "account_id", out.account_id);
      case 3:
        return read_string(f, "tag", out.tag);
      case 4:
        return read_string(f, "display_name", out.display_name);
      case 5:
        return read_message(f, "issued_at", d, out.issued_at, decode_timestamp);
      case 6:
        return read_message(f, "expires_at", d, out.expires_at, decode_timestamp);
      case 7:
        return read_string(f, "key_id", out.key_id);
      case 8:
        return read_repeated_string(f, "providers", out.providers);
      case 9:
        return read_repeated_string(f, "entitlements", out.entitlements);
      default:
        return Seen::Unknown;
    }
  });
}

// ticket and signature are kept as raw bytes with no UTF-8 check; the ticket is opened separately
// by decode_join_ticket.
Status decode_signed_join_ticket(std::string_view bytes, int depth, SignedJoinTicket& out) {
  return decode_fields("SignedJoinTicket", bytes, depth, [&](const Field& f, int) -> FieldResult {
    switch (f.number) {
      case 1:
        return read_bytes(f, "ticket", out.ticket);
      case 2:
        return read_bytes(f, "signature", out.signature);
      case 3:
        return read_string(f, "key_id", out.key_id);
      default:
        return Seen::Unknown;
    }
  });
}

Status decode_identity(std::string_view bytes, int depth, Identity& out) {
  return decode_fields("Identity", bytes, depth, [&](const Field& f, int d) -> FieldResult {
    switch (f.number) {
      case 1:
        return read_varint(f, "provider", out.provider);
      case 2:
        return read_string(f, "subject", out.subject);
      case 3:
        return read_message(f, "verified_at", d, out.verified_at, decode_timestamp);
      case 4:
        return read_message(f, "created_at", d, out.created_at, decode_timestamp);
      default:
        return Seen::Unknown;
    }
  });
}

// Nested identities and member_since are decoded at depth d + 1 through the d passed to the
// handler.
Status decode_account(std::string_view bytes, int depth, Account& out) {
  return decode_fields("Account", bytes, depth, [&](const Field& f, int d) -> FieldResult {
    switch (f.number) {
      case 1:
        return read_string(f, "account_id", out.account_id);
      case 2:
        return read_string(f, "display_name", out.display_name);
      case 3:
        return read_string(f, "tag", out.tag);
      case 4:
        return read_varint(f, "state", out.state);
      case 5:
        return read_message(f, "member_since", d, out.member_since, decode_timestamp);
      case 6:
        return read_repeated_message(f, "identities", d, out.identities, decode_identity);
      case 7:
        return read_string(f, "invitation_code", out.invitation_code);
      case 8:
        return read_repeated_string(f, "entitlements", out.entitlements);
      case 9:
        return read_varint(f, "invited_count", out.invited_count);
      default:
        return Seen::Unknown;
    }
  });
}

// refresh_token must be valid UTF-8 text, or the whole FinishBrowserSignIn reply fails to decode.
Status decode_session(std::string_view bytes, int depth, Session& out) {
  return decode_fields("Session", bytes, depth, [&](const Field& f, int d) -> FieldResult {
    switch (f.number) {
      case 1:
        return read_string(f, "refresh_token", out.refresh_token);
      case 2:
        return read_string(f, "session_id", out.session_id);
      case 3:
        return read_message(f, "refresh_expires_at", d, out.refresh_expires_at, decode_timestamp);
      case 4:
        return read_message(f, "account", d, out.account, decode_account);
      case 5:
        return read_message(f, "join_ticket", d, out.join_ticket, decode_signed_join_ticket);
      default:
        return Seen::Unknown;
    }
  });
}

// Starts at depth 0 from a value-initialised T; on failure the partly filled T is discarded, so a
// caller never sees a half-decoded message.
template <class T, class Decode>
Result<T> decode_top(std::string_view bytes, Decode&& decode) {
  T out{};
  if (auto s = decode(bytes, 0, out); !s) return fail(s.take_error());
  return out;
}

}  // namespace

// An empty body or a missing field 1 leaves account empty; the decoder does not treat that as an
// error.
Result<GetMeResponse> decode_get_me_response(std::string_view bytes) {
  return decode_top<GetMeResponse>(bytes, [](std::string_view b, int depth, GetMeResponse& out) {
    return decode_fields("GetMeResponse", b, depth, [&](const Field& f, int d) -> FieldResult {
      if (f.number == 1) return read_message(f, "account", d, out.account, decode_account);
      return Seen::Unknown;
    });
  });
}

Result<GetJoinTicketResponse> decode_get_join_ticket_response(std::string_view bytes) {
  return decode_top<GetJoinTicketResponse>(bytes, [](std::string_view b, int depth,
                                                     GetJoinTicketResponse& out) {
    return decode_fields(
        "GetJoinTicketResponse", b, depth, [&](const Field& f, int d) -> FieldResult {
          switch (f.number) {
            case 1:
              return read_message(f, "join_ticket", d, out.join_ticket, decode_signed_join_ticket);
            case 2:
              return read_message(f, "refresh_expires_at", d, out.refresh_expires_at,
                                  decode_timestamp);
            default:
              return Seen::Unknown;
          }
        });
  });
}

Result<StartBrowserSignInResponse> decode_start_browser_sign_in_response(std::string_view bytes) {
  return decode_top<StartBrowserSignInResponse>(
      bytes, [](std::string_view b, int depth, StartBrowserSignInResponse& out) {
        return decode_fields(
            "StartBrowserSignInResponse", b, depth, [&](const Field& f, int d) -> FieldResult {
              switch (f.number) {
                case 1:
                  return read_string(f, "request_id", out.request_id);
                case 3:
                  return read_string(f, "url", out.url);
                case 4:
                  return read_message(f, "expires_at", d, out.expires_at, decode_timestamp);
                default:
                  return Seen::Unknown;  // 2 included: not a field of this message
              }
            });
      });
}

Result<FinishBrowserSignInResponse> decode_finish_browser_sign_in_response(std::string_view bytes) {
  return decode_top<FinishBrowserSignInResponse>(
      bytes, [](std::string_view b, int depth, FinishBrowserSignInResponse& out) {
        return decode_fields(
            "FinishBrowserSignInResponse", b, depth, [&](const Field& f, int d) -> FieldResult {
              switch (f.number) {
                case 1:
                  return read_message(f, "session", d, out.session, decode_session);
                case 2:
                  return read_bool(f, "new_account", out.new_account);
                default:
                  return Seen::Unknown;
              }
            });
      });
}

// Every field is skipped, but each must still be well-formed wire data, so a malformed body fails.
Result<SignOutResponse> decode_sign_out_response(std::string_view bytes) {
  return decode_top<SignOutResponse>(bytes, [](std::string_view b, int depth, SignOutResponse&) {
    return decode_fields("SignOutResponse", b, depth,
                         [](const Field&, int) -> FieldResult { return Seen::Unknown; });
  });
}

// The ticket bytes are decoded as a top-level message at depth 0, whatever depth they came from.
Result<JoinTicket> decode_join_ticket(std::string_view bytes) {
  return decode_top<JoinTicket>(bytes, decode_join_ticket_into);
}

// Zero bytes is the encoding of a message with every field at its default.
std::string encode(const EmptyRequest&) {
  return {};
}

// With every field at its default this writes nothing, giving an empty body. Text is written
// through bytes_field with no UTF-8 check on the way out.
std::string encode(const StartBrowserSignInRequest& request) {
  wire::Writer w;
  // Field 1 is a text the launcher never sets, so it never appears.
  if (!request.client_name.empty()) w.bytes_field(2, request.client_name);
  if (request.loopback_port != 0) w.varint_field(3, request.loopback_port);
  if (!request.code_challenge.empty()) w.bytes_field(4, request.code_challenge);
  // A negative int32 goes out sign-extended to 64 bits, as protobuf writes it.
  if (request.intent != 0)
    w.varint_field(5, static_cast<std::uint64_t>(static_cast<std::int64_t>(request.intent)));
  return w.take();
}

// Empty code or verifier is left out, so a default request encodes to zero bytes.
std::string encode(const FinishBrowserSignInRequest& request) {
  wire::Writer w;
  if (!request.code.empty()) w.bytes_field(1, request.code);
  if (!request.code_verifier.empty()) w.bytes_field(2, request.code_verifier);
  return w.take();
}

}  // namespace tw

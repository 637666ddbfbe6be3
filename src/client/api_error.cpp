/*
 * Converts between ErrorCode, its display name and its Connect wire name through one table, in
 * both directions, falling back on Unknown. It also maps HTTP statuses to codes for failed replies
 * without a usable error body, reads that JSON error body, and recognises the errors that mean the
 * saved session has ended.
 */
#include "client/api_error.h"

#include <array>

#include "base/json.h"

namespace tw {
namespace {

struct CodeNames {
  ErrorCode code;
  const char* name;
  const char* wire;
};

// One entry per enumerator. names_of uses entry 1 as its fallback, so Unknown must stay second.
constexpr std::array<CodeNames, 16> kCodes{{
    {ErrorCode::Canceled, "Canceled", "canceled"},
    {ErrorCode::Unknown, "Unknown", "unknown"},
    {ErrorCode::InvalidArgument, "InvalidArgument", "invalid_argument"},
    {ErrorCode::DeadlineExceeded, "DeadlineExceeded", "deadline_exceeded"},
    {ErrorCode::NotFound, "NotFound", "not_found"},
    {ErrorCode::AlreadyExists, "AlreadyExists", "already_exists"},
    {ErrorCode::PermissionDenied, "PermissionDenied", "permission_denied"},
    {ErrorCode::ResourceExhausted, "ResourceExhausted", "resource_exhausted"},
    {ErrorCode::FailedPrecondition, "FailedPrecondition", "failed_precondition"},
    {ErrorCode::Aborted, "Aborted", "aborted"},
    {ErrorCode::OutOfRange, "OutOfRange", "out_of_range"},
    {ErrorCode::Unimplemented, "Unimplemented", "unimplemented"},
    {ErrorCode::Internal, "Internal", "internal"},
    {ErrorCode::Unavailable, "Unavailable", "unavailable"},
    {ErrorCode::DataLoss, "DataLoss", "data_loss"},
    {ErrorCode::Unauthenticated, "Unauthenticated", "unauthenticated"},
}};

// A linear search over the table. A value outside the listed enumerators, such as one cast from an
// int, yields the Unknown entry.
const CodeNames& names_of(ErrorCode code) {
  for (const auto& entry : kCodes)
    if (entry.code == code) return entry;
  return kCodes[1];
}

}  // namespace

const char* format_error_code(ErrorCode code) {
  return names_of(code).name;
}
const char* error_code_wire_name(ErrorCode code) {
  return names_of(code).wire;
}

// The comparison is exact and case-sensitive, so "NotFound" or "not_found " gives Unknown.
ErrorCode parse_error_code(std::string_view text) {
  for (const auto& entry : kCodes)
    if (text == entry.wire) return entry.code;
  return ErrorCode::Unknown;
}

// Only these statuses map to specific codes; for example 429 gives Unavailable, while 500 falls to
// Unknown.
ErrorCode code_from_http_status(std::uint16_t status) {
  switch (status) {
    case 400:
      return ErrorCode::Internal;
    case 401:
      return ErrorCode::Unauthenticated;
    case 403:
      return ErrorCode::PermissionDenied;
    case 404:
      return ErrorCode::Unimplemented;
    case 429:
    case 502:
    case 503:
    case 504:
      return ErrorCode::Unavailable;
    default:
      return ErrorCode::Unknown;
  }
}

std::string format_api_error(const ApiError& error) {
  return std::string(format_error_code(error.code)) + ": " + error.message;
}

// Bad JSON, a non-object, or a code or message that is not a string makes the whole body absent.
// Missing keys leave their fields empty, so "{}" gives a WireError with both fields empty, which
// error_from_reply then ignores because the code is empty.
std::optional<WireError> read_wire_error(std::string_view body) {
  auto parsed = parse_json_strict(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  WireError out;
  for (auto [key, target] : {std::pair{"code", &out.code}, std::pair{"message", &out.message}}) {
    auto it = parsed->find(key);
    if (it == parsed->end()) continue;
    if (!it->is_string()) return std::nullopt;
    *target = it->get<std::string>();
  }
  return out;
}

// With no ":" find returns npos and substr keeps the whole text; "session_invalid: expired" gives
// "session_invalid".
std::string error_reason(std::string_view message) {
  return std::string(message.substr(0, message.find(':')));
}

// Only Unauthenticated errors qualify, and only with one of three exact reasons, so
// "session_invalid:x" counts but "session_invalid x" does not.
bool is_session_ended(const ApiError& error) {
  if (error.code != ErrorCode::Unauthenticated) return false;
  auto reason = error_reason(error.message);
  return reason == "session_required" || reason == "session_invalid" ||
         reason == "account_unavailable";
}

}  // namespace tw

#pragma once
// The failure of one account API call: a Connect error code and a message.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tw {

// The sixteen Connect error codes, in the protocol's order. The numbers never leave the process.
enum class ErrorCode {
  Canceled,
  Unknown,
  InvalidArgument,
  DeadlineExceeded,
  NotFound,
  AlreadyExists,
  PermissionDenied,
  ResourceExhausted,
  FailedPrecondition,
  Aborted,
  OutOfRange,
  Unimplemented,
  Internal,
  Unavailable,
  DataLoss,
  Unauthenticated,
};

struct ApiError {
  ErrorCode code = ErrorCode::Unknown;
  std::string message;
  bool operator==(const ApiError&) const = default;
};

// The JSON body of a failed Connect call, as far as the launcher reads it.
struct WireError {
  std::string code;
  std::string message;
};

// "Unimplemented", "Unauthenticated", ...
const char* format_error_code(ErrorCode code);
// "canceled", "unauthenticated", ...
const char* error_code_wire_name(ErrorCode code);
// The code whose wire name equals the text exactly; Unknown for anything else.
ErrorCode parse_error_code(std::string_view text);
// The code of a failed call whose body names none.
ErrorCode code_from_http_status(std::uint16_t status);
// "{code name}: {message}", the form the logs show.
std::string format_api_error(const ApiError& error);
// An object whose "code" and "message", where present, are strings; absent for anything else.
std::optional<WireError> read_wire_error(std::string_view body);
// The part of the message before its first ":", or the whole message.
std::string error_reason(std::string_view message);
// The server no longer knows the saved sign-in.
bool is_session_ended(const ApiError& error);

}  // namespace tw

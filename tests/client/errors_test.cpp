/*
 * Checks the error helpers without a network: the mapping between ErrorCode values, their display
 * names and Connect wire names, the fallback from HTTP status, the parsing of JSON error bodies,
 * and the rule error_from_reply uses to pick code and message. It also covers extracting a reason
 * from a message, which is_session_ended relies on to spot an ended session, and how endpoint_url
 * joins base, service and method.
 */
#include <gtest/gtest.h>

#include "client/api_client.h"
#include "client/api_error.h"

namespace tw {
namespace {

// Both tables are indexed by enum value, so entry i must name ErrorCode i; wire names must match
// exactly, so the spelling "cancelled", a capitalised name or an empty string all give Unknown.
TEST(ErrorCodes, NamesAndWireNamesInOrder) {
  const char* names[] = {
      "Canceled",           "Unknown",       "InvalidArgument",  "DeadlineExceeded",
      "NotFound",           "AlreadyExists", "PermissionDenied", "ResourceExhausted",
      "FailedPrecondition", "Aborted",       "OutOfRange",       "Unimplemented",
      "Internal",           "Unavailable",   "DataLoss",         "Unauthenticated"};
  const char* wires[] = {"canceled",
                         "unknown",
                         "invalid_argument",
                         "deadline_exceeded",
                         "not_found",
                         "already_exists",
                         "permission_denied",
                         "resource_exhausted",
                         "failed_precondition",
                         "aborted",
                         "out_of_range",
                         "unimplemented",
                         "internal",
                         "unavailable",
                         "data_loss",
                         "unauthenticated"};
  for (int i = 0; i < 16; ++i) {
    auto code = static_cast<ErrorCode>(i);
    EXPECT_STREQ(format_error_code(code), names[i]);
    EXPECT_EQ(parse_error_code(wires[i]), code);
  }
  EXPECT_EQ(parse_error_code("cancelled"), ErrorCode::Unknown);
  EXPECT_EQ(parse_error_code("Internal"), ErrorCode::Unknown);
  EXPECT_EQ(parse_error_code(""), ErrorCode::Unknown);
}

// 400 maps to Internal, 404 to Unimplemented, and 429 with 502, 503 and 504 to Unavailable; every
// other status in the table, 2xx and 3xx included, is Unknown.
TEST(ErrorCodes, FromHttpStatus) {
  std::pair<int, ErrorCode> table[] = {
      {400, ErrorCode::Internal},         {401, ErrorCode::Unauthenticated},
      {403, ErrorCode::PermissionDenied}, {404, ErrorCode::Unimplemented},
      {429, ErrorCode::Unavailable},      {502, ErrorCode::Unavailable},
      {503, ErrorCode::Unavailable},      {504, ErrorCode::Unavailable},
      {402, ErrorCode::Unknown},          {500, ErrorCode::Unknown},
      {501, ErrorCode::Unknown},          {204, ErrorCode::Unknown},
      {201, ErrorCode::Unknown},          {302, ErrorCode::Unknown}};
  for (auto [status, code] : table)
    EXPECT_EQ(code_from_http_status(static_cast<std::uint16_t>(status)), code) << status;
}

// Surrounding whitespace and extra fields such as details are accepted and an absent code reads as
// empty; the rejected bodies are non-JSON, non-objects, null or non-string values, a duplicated
// key and trailing text.
TEST(ErrorCodes, WireErrorBodies) {
  auto both = read_wire_error(" {\"code\":\"internal\",\"message\":\"boom\",\"details\":[1]}\n");
  ASSERT_TRUE(both);
  EXPECT_EQ(both->code, "internal");
  EXPECT_EQ(both->message, "boom");
  auto none = read_wire_error("{}");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->code, "");
  for (const char* bad : {"", "<html>", "{\"code\":null}", "{\"code\":1}", "{\"message\":false}",
                          "{\"code\":\"a\",\"code\":\"b\"}", "{\"code\":\"a\"} x", "[]", "\"x\""})
    EXPECT_FALSE(read_wire_error(bad)) << bad;
}

TEST(ErrorCodes, ReplyRuleWithoutTheNetwork) {
  EXPECT_EQ(error_from_reply(500, R"({"code":"internal","message":"m"})"),
            (ApiError{ErrorCode::Internal, "m"}));
  EXPECT_EQ(error_from_reply(404, R"({"code":"internal","message":"m"})"),
            (ApiError{ErrorCode::Internal, "m"}));
  // An empty code counts as no code, so the message is ignored and both code and message come from
  // the status.
  EXPECT_EQ(error_from_reply(401, R"({"code":"","message":"ignored"})"),
            (ApiError{ErrorCode::Unauthenticated, "HTTP 401"}));
  EXPECT_EQ(error_from_reply(500, R"({"code":"cancelled"})"), (ApiError{ErrorCode::Unknown, ""}));
  EXPECT_EQ(error_from_reply(503, R"({"code":null,"message":"x"})"),
            (ApiError{ErrorCode::Unavailable, "HTTP 503"}));
  // The formatted text is the code's name, a colon and a space, then the message.
  EXPECT_EQ(format_api_error(error_from_reply(404, "")), "Unimplemented: HTTP 404");
  auto decode = read_get_me_reply(200, "\x08\x01");
  ASSERT_FALSE(decode);
  EXPECT_EQ(decode.error().code, ErrorCode::Internal);
  EXPECT_EQ(decode.error().message.rfind("decode reply: GetMeResponse.account: ", 0), 0u);
}

// error_reason returns the text before the first colon, untrimmed, or the whole message when there
// is none; is_session_ended needs Unauthenticated plus one of three exact reasons, so a change of
// case, a trailing space or another code all miss.
TEST(ErrorCodes, ReasonAndSessionEnd) {
  EXPECT_EQ(error_reason("session_invalid: token revoked"), "session_invalid");
  EXPECT_EQ(error_reason("session_invalid"), "session_invalid");
  EXPECT_EQ(error_reason(":x"), "");
  EXPECT_EQ(error_reason(" a :b"), " a ");
  for (const char* reason : {"session_required", "session_invalid", "account_unavailable"}) {
    EXPECT_TRUE(is_session_ended({ErrorCode::Unauthenticated, reason}));
    EXPECT_TRUE(is_session_ended({ErrorCode::Unauthenticated, std::string(reason) + ": more"}));
  }
  EXPECT_FALSE(is_session_ended({ErrorCode::Unauthenticated, "Session_Invalid"}));
  EXPECT_FALSE(is_session_ended({ErrorCode::Unauthenticated, "session_invalid "}));
  EXPECT_FALSE(is_session_ended({ErrorCode::PermissionDenied, "session_invalid"}));
  EXPECT_FALSE(is_session_ended({ErrorCode::Unauthenticated, "rate_limited"}));
}

// Trailing slashes are removed before the service and method path is added, so "///" leaves only
// the path.
TEST(Endpoint, TrailingSlashesGoAway) {
  EXPECT_EQ(endpoint_url("https://api.example//", kAccountService, "GetMe"),
            "https://api.example/tarnwick.api.v1.AccountService/GetMe");
  EXPECT_EQ(endpoint_url("https://api.example", kAccountService, "GetMe"),
            "https://api.example/tarnwick.api.v1.AccountService/GetMe");
  EXPECT_EQ(endpoint_url("///", kAccountService, "SignOut"),
            "/tarnwick.api.v1.AccountService/SignOut");
}

}  // namespace
}  // namespace tw

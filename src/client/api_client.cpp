/*
 * Sends account API calls and turns their replies into typed results. Each public method encodes
 * its request and passes the method name and body to call. call posts to base/service/method
 * through the shared HTTP client. read_reply then either decodes a 200 body with the matching
 * decoder or builds an ApiError from the error body and the status. The read_*_reply functions
 * apply the same reply rule to a status and body obtained some other way. with_token gives a copy
 * that shares the HTTP client, so a client with a token and one without can be used side by side.
 */
#include "client/api_client.h"

#include <fmt/format.h>

namespace tw {
namespace {

// A reply larger than this is not an answer of the account API.
constexpr std::size_t kMaxReplyBody = 64 * 1024 * 1024;

// Removes every trailing slash, not just one, so "x//" becomes "x" and the joined URL has exactly
// one "/" before the service; an empty text stays empty.
std::string_view trim_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

// Any status other than 200, including other 2xx statuses, goes to error_from_reply. A 200 body
// the decoder rejects becomes Internal, with the decoder's text after "decode reply: ".
template <class T, class Decode>
Result<T, ApiError> read_reply(int status, std::string_view body, Decode&& decode) {
  if (status != 200) return fail_with(error_from_reply(status, body));
  auto message = decode(body);
  if (!message) return fail_with(ApiError{ErrorCode::Internal, "decode reply: " + message.error()});
  return std::move(message).value();
}

// A failure from call is passed on unchanged, already as Unavailable; otherwise status and body
// follow the same rule as the read_*_reply functions.
template <class T, class Decode>
Result<T, ApiError> unary(const ApiClient& client, std::string_view method, std::string body,
                          Decode&& decode) {
  auto reply = client.call(method, std::move(body));
  if (!reply) return fail_with(reply.error());
  return read_reply<T>(reply->status, reply->body, decode);
}

}  // namespace

// Only the base is trimmed; service and method are inserted as given, so base "x/", service "S",
// method "M" gives "x/S/M".
std::string endpoint_url(std::string_view base_url, std::string_view service,
                         std::string_view method) {
  return fmt::format("{}/{}/{}", trim_trailing_slashes(base_url), service, method);
}

ApiClient::ApiClient(std::shared_ptr<HttpClient> http, std::string base_url,
                     std::optional<std::string> token)
    : http_(std::move(http)), base_url_(std::move(base_url)), token_(std::move(token)) {}

// A null HTTP client is the only failure; an empty base is accepted. Trimming here means
// base_url() shows the trimmed form, and the trim in endpoint_url then finds nothing left to
// remove.
Result<ApiClient> ApiClient::create(std::shared_ptr<HttpClient> http, std::string base) {
  if (!http) return fail("the account API client needs an HTTP client");
  std::string trimmed(trim_trailing_slashes(base));
  return ApiClient(std::move(http), std::move(trimmed), std::nullopt);
}

// The shared_ptr is copied, so the original and the copy use the same HttpClient; the original
// keeps its own token state.
ApiClient ApiClient::with_token(std::string token) const {
  return ApiClient(http_, base_url_, std::move(token));
}

Result<ApiClient::Reply, ApiError> ApiClient::call(std::string_view method,
                                                   std::string body) const {
  HttpRequest request;
  request.method = HttpRequest::Method::Post;
  request.url = endpoint_url(base_url_, kAccountService, method);
  request.headers = {{"Content-Type", "application/proto"}, {"Connect-Protocol-Version", "1"}};
  request.body = std::move(body);
  // A call is never repeated: a second FinishBrowserSignIn with the same code would be refused.
  request.fresh_connection = true;
  if (token_) {
    request.headers.emplace_back("Authorization", "Bearer " + *token_);
    // The refresh token must never reach another host or travel in the clear after a redirect.
    request.sensitive_headers.push_back("Authorization");
  }
  // The size limit is passed to fetch and checked again on the returned body, so a body over 64
  // MiB is refused even if the transport hands it over whole. Any transport error becomes
  // Unavailable carrying the transport's text.
  auto response = http_->fetch(request, kMaxReplyBody);
  if (!response) return fail_with(ApiError{ErrorCode::Unavailable, response.error()});
  if (response->body.size() > kMaxReplyBody)
    return fail_with(ApiError{ErrorCode::Unavailable, "reply body larger than 64 MiB"});
  return Reply{response->head.status, std::move(response->body)};
}

// A Connect error body with a non-empty code takes precedence over the status, and its code text
// goes through parse_error_code, so an unrecognised code becomes Unknown. Otherwise the status
// decides: 503 gives Unavailable with the message "HTTP 503". The range check keeps a negative
// status, or one above 65535, from being narrowed to some other status; such a status gives
// Unknown.
ApiError error_from_reply(int status, std::string_view body) {
  if (auto wire = read_wire_error(body); wire && !wire->code.empty())
    return ApiError{parse_error_code(wire->code), wire->message};
  auto code = status >= 0 && status <= 0xffff
                  ? code_from_http_status(static_cast<std::uint16_t>(status))
                  : ErrorCode::Unknown;
  return ApiError{code, fmt::format("HTTP {}", status)};
}

// These wrappers only bind each reply type to its decoder; the status and body rule is
// read_reply's.
Result<GetMeResponse, ApiError> read_get_me_reply(int status, std::string_view body) {
  return read_reply<GetMeResponse>(status, body, decode_get_me_response);
}
Result<GetJoinTicketResponse, ApiError> read_get_join_ticket_reply(int status,
                                                                   std::string_view body) {
  return read_reply<GetJoinTicketResponse>(status, body, decode_get_join_ticket_response);
}
Result<StartBrowserSignInResponse, ApiError> read_start_browser_sign_in_reply(
    int status, std::string_view body) {
  return read_reply<StartBrowserSignInResponse>(status, body,
                                                decode_start_browser_sign_in_response);
}
Result<FinishBrowserSignInResponse, ApiError> read_finish_browser_sign_in_reply(
    int status, std::string_view body) {
  return read_reply<FinishBrowserSignInResponse>(status, body,
                                                 decode_finish_browser_sign_in_response);
}
Result<SignOutResponse, ApiError> read_sign_out_reply(int status, std::string_view body) {
  return read_reply<SignOutResponse>(status, body, decode_sign_out_response);
}

// EmptyRequest encodes to zero bytes, so GetMe, GetJoinTicket and SignOut post an empty body; the
// token, if any, comes from the client.
Result<GetMeResponse, ApiError> ApiClient::get_me(const EmptyRequest& request) const {
  return unary<GetMeResponse>(*this, "GetMe", encode(request), decode_get_me_response);
}
Result<GetJoinTicketResponse, ApiError> ApiClient::get_join_ticket(
    const EmptyRequest& request) const {
  return unary<GetJoinTicketResponse>(*this, "GetJoinTicket", encode(request),
                                      decode_get_join_ticket_response);
}
Result<SignOutResponse, ApiError> ApiClient::sign_out(const EmptyRequest& request) const {
  return unary<SignOutResponse>(*this, "SignOut", encode(request), decode_sign_out_response);
}
Result<StartBrowserSignInResponse, ApiError> ApiClient::start_browser_sign_in(
    const StartBrowserSignInRequest& request) const {
  return unary<StartBrowserSignInResponse>(*this, "StartBrowserSignIn", encode(request),
                                           decode_start_browser_sign_in_response);
}
Result<FinishBrowserSignInResponse, ApiError> ApiClient::finish_browser_sign_in(
    const FinishBrowserSignInRequest& request) const {
  return unary<FinishBrowserSignInResponse>(*this, "FinishBrowserSignIn", encode(request),
                                            decode_finish_browser_sign_in_response);
}

}  // namespace tw

#pragma once
// The account API client: Connect unary calls (POST, protobuf bodies) to
// tarnwick.api.v1.AccountService through the shared HTTP client. Immutable once built; it keeps
// no state between calls, retries nothing and caches nothing.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/http_client.h"
#include "base/result.h"
#include "client/api_error.h"
#include "client/messages.h"

namespace tw {

inline constexpr std::string_view kAccountService = "tarnwick.api.v1.AccountService";

// Base, service and method joined with "/", every trailing "/" of the base removed first.
std::string endpoint_url(std::string_view base_url, std::string_view service,
                         std::string_view method);

class ApiClient {
 public:
  // Removes every trailing "/" of the base. Fails only without an HTTP client.
  static Result<ApiClient> create(std::shared_ptr<HttpClient> http, std::string base);
  // A copy that sends "Authorization: Bearer {token}".
  ApiClient with_token(std::string token) const;

  const std::string& base_url() const { return base_url_; }
  bool has_token() const { return token_.has_value(); }

  Result<GetMeResponse, ApiError> get_me(const EmptyRequest& request = {}) const;
  Result<GetJoinTicketResponse, ApiError> get_join_ticket(const EmptyRequest& request = {}) const;
  Result<SignOutResponse, ApiError> sign_out(const EmptyRequest& request = {}) const;
  Result<StartBrowserSignInResponse, ApiError> start_browser_sign_in(
      const StartBrowserSignInRequest& request) const;
  Result<FinishBrowserSignInResponse, ApiError> finish_browser_sign_in(
      const FinishBrowserSignInRequest& request) const;

  // The raw reply of one call: status and body, or the transport's failure as Unavailable.
  struct Reply {
    int status = 0;
    std::string body;
  };
  Result<Reply, ApiError> call(std::string_view method, std::string body) const;

 private:
  ApiClient(std::shared_ptr<HttpClient> http, std::string base_url,
            std::optional<std::string> token);
  std::shared_ptr<HttpClient> http_;
  std::string base_url_;
  std::optional<std::string> token_;
};

// The reply rule: 200 decodes the body; anything else reads the Connect error body, then falls
// back on the status.
Result<GetMeResponse, ApiError> read_get_me_reply(int status, std::string_view body);
Result<GetJoinTicketResponse, ApiError> read_get_join_ticket_reply(int status,
                                                                   std::string_view body);
Result<StartBrowserSignInResponse, ApiError> read_start_browser_sign_in_reply(
    int status, std::string_view body);
Result<FinishBrowserSignInResponse, ApiError> read_finish_browser_sign_in_reply(
    int status, std::string_view body);
Result<SignOutResponse, ApiError> read_sign_out_reply(int status, std::string_view body);
// The failure of a reply whose status is not 200.
ApiError error_from_reply(int status, std::string_view body);

}  // namespace tw

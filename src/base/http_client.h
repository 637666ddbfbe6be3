#pragma once
// The shared HTTP client (libcurl): one per process, safe to use from many threads at once.
// User agent "TarnwickLauncher/" and the version, 10 s to connect, 30 s for the whole response
// head (interim heads included) and 30 s without data ends a transfer, no limit on a whole
// request, at most 10 redirects and only to http and https, the system's certificates.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"

namespace tw {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  enum class Method { Get, Post };
  Method method = Method::Get;
  std::string url;
  HttpHeaders headers;
  std::string body;  // POST only; may be empty
  // Headers (such as Authorization) that must not follow a redirect to another host or from
  // https to http. They are sent only on the first request of a redirect chain when it leaves.
  std::vector<std::string> sensitive_headers;
  // A connection of its own, closed afterwards. libcurl sends a request again on a new connection
  // when a reused one turns out dead, so only this keeps a call at most once on the server.
  bool fresh_connection = false;
  // A limit on the whole request, redirects included; none: only the client's own limits.
  std::optional<std::chrono::milliseconds> time_limit;
  // The receive buffer of the transfer; a large body is taken in with fewer reads and callbacks.
  // None: libcurl's own (16 KiB).
  std::optional<long> receive_buffer_bytes;
};

struct HttpHead {
  int status = 0;                               // the final status after redirects
  std::optional<std::uint64_t> content_length;  // the declared body length, when exact
  std::string effective_url;
  HttpHeaders headers;  // of the final response, names as sent
};

struct HttpResponse {
  HttpHead head;
  std::string body;
};

// Answers of the streaming callbacks: go on, or stop the transfer without an error of the client's.
enum class Flow { Continue, Stop };

struct HttpSettings {
  std::string user_agent;
  std::chrono::seconds connect_timeout{10};
  std::chrono::seconds read_timeout{30};  // for the whole head, and for each wait for body data
  long max_redirects = 10;
};

HttpSettings launcher_http_settings();

class HttpClient {
 public:
  static Result<std::shared_ptr<HttpClient>> create(HttpSettings settings);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends the request and streams the answer: on_head once with the final response head, then
  // on_chunk with each piece of the body as it arrives. Either may stop the transfer; the result
  // is then the head (a stop is not an error). Errors are the client's own texts.
  Result<HttpHead> stream(const HttpRequest& request,
                          const std::function<Flow(const HttpHead&)>& on_head,
                          const std::function<Flow(std::span<const char>)>& on_chunk) const;

  // The whole answer in memory. A body longer than max_body stops the transfer and the result
  // holds the first max_body + 1 bytes, so the caller can tell "too large" apart.
  Result<HttpResponse> fetch(const HttpRequest& request, std::size_t max_body) const;

 private:
  struct Impl;
  explicit HttpClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// "404 Not Found": the code and its standard reason phrase (just the code when none is known).
std::string status_with_reason(int status);

}  // namespace tw

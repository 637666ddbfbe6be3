/*
 * Performs HTTP requests through libcurl easy handles that share one cache of name lookups, TLS
 * sessions and connections. stream runs one handle per hop of a redirect chain and follows
 * redirects itself, so it can drop sensitive headers across origins and turn a POST into a GET. A
 * Transfer, fed by libcurl's header, body, progress and pre-request callbacks, parses status and
 * header lines, hands the final head to on_head and body bytes to on_chunk, and ends the transfer
 * when the idle, head or overall limit runs out. fetch builds on stream to collect a body up to a
 * byte limit.
 */
#include "base/http_client.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <mutex>

#include "base/constants.h"
#include "base/http_redirect.h"
#include "base/text.h"

namespace tw {
namespace {

using Clock = std::chrono::steady_clock;

// Header lines arrive from libcurl with their CR LF, so the end also drops those: " text/html\r\n"
// gives "text/html".
std::string_view trim_http_space(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

// Names compare without ASCII case; with a repeated header only the first one is found.
const std::string* find_header(const HttpHeaders& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (equal_ignoring_ascii_case(key, name)) return &value;
  }
  return nullptr;
}

// The declared body length, only when the response states it exactly.
std::optional<std::uint64_t> declared_length(const HttpHeaders& headers) {
  // Any Transfer-Encoding makes the length unknown, even beside a Content-Length.
  if (find_header(headers, "Transfer-Encoding")) return std::nullopt;
  const std::string* value = find_header(headers, "Content-Length");
  if (!value || value->empty()) return std::nullopt;
  std::uint64_t length = 0;
  // The whole value must be decimal digits that fit in 64 bits: "12, 12", "-1" and a value past
  // the range all give none.
  auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), length);
  if (ec != std::errc() || end != value->data() + value->size()) return std::nullopt;
  return length;
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};

// The state of one request of a redirect chain, reached from libcurl's callbacks.
struct Transfer {
  // References to stream's callbacks: a Transfer lives only inside one pass of stream's loop.
  const std::function<Flow(const HttpHead&)>& on_head;
  const std::function<Flow(std::span<const char>)>& on_chunk;
  std::chrono::seconds read_timeout;
  std::string url;

  Transfer(const std::function<Flow(const HttpHead&)>& head_fn,
           const std::function<Flow(std::span<const char>)>& chunk_fn, std::chrono::seconds idle,
           std::string address)
      : on_head(head_fn), on_chunk(chunk_fn), read_timeout(idle), url(std::move(address)) {}

  Clock::time_point last_activity = Clock::now();
  // Set once the request goes out: from then on the whole response head, interim heads
  // included, must arrive within read_timeout, however its bytes trickle in.
  std::optional<Clock::time_point> request_sent;
  bool awaiting_head = true;
  // The byte counts at the last progress call; a change between calls counts as activity.
  curl_off_t last_down = 0;
  curl_off_t last_up = 0;
  HttpHead head;
  bool head_done = false;    // the final head was handed to on_head
  bool redirecting = false;  // this response is a redirect; its body is dropped
  bool stopped = false;      // a callback asked to stop
  bool timed_out = false;
  std::optional<Clock::time_point> deadline;  // of the whole request
  bool over_time_limit = false;
  bool head_timed_out = false;

  void touch() { last_activity = Clock::now(); }

  // Ends a header block: a redirect is followed, a 1xx answer waits for the next block, any other
  // answer is the final head.
  bool finish_head() {
    // An interim head such as 100 Continue is skipped; the next status line resets head for the
    // block that follows.
    if (head.status >= 100 && head.status < 200) return true;
    awaiting_head = false;
    // A redirect status without a Location header is treated as the final answer and delivered.
    if (is_redirect_status(head.status) && find_header(head.headers, "Location")) {
      redirecting = true;
      return true;
    }
    return deliver_head();
  }

  bool deliver_head() {
    head_done = true;
    head.content_length = declared_length(head.headers);
    head.effective_url = url;
    // Stop makes the header or body callback return 0, which libcurl treats as an error and ends
    // the transfer.
    if (on_head && on_head(head) == Flow::Stop) {
      stopped = true;
      return false;
    }
    return true;
  }

  static size_t on_header_line(char* data, size_t size, size_t count, void* self_ptr) {
    auto* self = static_cast<Transfer*>(self_ptr);
    const size_t total = size * count;
    self->touch();
    if (self->head_done) return total;  // trailers
    std::string_view line(data, total);
    // Each status line starts a new block, clearing the headers and the redirect flag left by an
    // earlier interim or redirect block.
    if (line.starts_with("HTTP/")) {
      self->head = HttpHead{};
      self->redirecting = false;
      auto space = line.find(' ');
      if (space != std::string_view::npos) {
        auto code = line.substr(space + 1);
        // "HTTP/1.1 404 Not Found" gives 404, parsing stops at the next space; an unreadable code
        // leaves status 0.
        std::from_chars(code.data(), code.data() + code.size(), self->head.status);
      }
      return total;
    }
    if (trim_http_space(line).empty()) return self->finish_head() ? total : 0;
    auto colon = line.find(':');
    if (colon != std::string_view::npos) {
      // Lines without a colon are dropped; the name is kept as sent and the value trimmed.
      self->head.headers.emplace_back(std::string(line.substr(0, colon)),
                                      std::string(trim_http_space(line.substr(colon + 1))));
    }
    return total;
  }

  static size_t on_body(char* data, size_t size, size_t count, void* self_ptr) {
    auto* self = static_cast<Transfer*>(self_ptr);
    const size_t total = size * count;
    self->touch();
    // A redirect's body is reported as written so libcurl finishes the response normally.
    if (self->redirecting) return total;
    // Body bytes that arrive before the head was delivered hand the head over first, so on_head
    // comes before on_chunk.
    if (!self->head_done && !self->deliver_head()) return 0;
    if (self->on_chunk && self->on_chunk(std::span<const char>(data, total)) == Flow::Stop) {
      self->stopped = true;
      return 0;
    }
    return total;
  }

  static int on_request_sent(void* self_ptr, char*, char*, int, int) {
    auto* self = static_cast<Transfer*>(self_ptr);
    // libcurl calls this once the connection is ready, just before sending, so connection setup is
    // not charged to the head timeout.
    self->request_sent = Clock::now();
    return CURL_PREREQFUNC_OK;
  }

  // The "no data for read_timeout" rule: any byte moved in either direction restarts the wait.
  // The response head has read_timeout as a whole.
  static int on_progress(void* self_ptr, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
    auto* self = static_cast<Transfer*>(self_ptr);
    // Returning nonzero aborts the transfer, and the flag set tells stream which limit ended it;
    // the overall deadline is checked first.
    if (self->deadline && Clock::now() >= *self->deadline) {
      self->over_time_limit = true;
      return 1;
    }
    // Counted from the send, not from the last byte: with 30 s, a head trickling in one byte per
    // second still fails at 30 s.
    if (self->awaiting_head && self->request_sent &&
        Clock::now() - *self->request_sent >= self->read_timeout) {
      self->head_timed_out = true;
      return 1;
    }
    if (down != self->last_down || up != self->last_up) {
      self->last_down = down;
      self->last_up = up;
      self->touch();
      return 0;
    }
    if (Clock::now() - self->last_activity >= self->read_timeout) {
      self->timed_out = true;
      return 1;
    }
    return 0;
  }
};

// curl_global_init must run once before any handle is made; call_once also covers concurrent first
// callers.
void init_tls_layer_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

HttpSettings launcher_http_settings() {
  HttpSettings settings;
  settings.user_agent = std::string(kUserAgent);
  settings.connect_timeout = HTTP_CONNECT_TIMEOUT;
  settings.read_timeout = HTTP_READ_TIMEOUT;
  // With this value, stream fails on the eleventh redirect of one request.
  settings.max_redirects = 10;
  return settings;
}

struct HttpClient::Impl {
  HttpSettings settings;
  CURLSH* share = nullptr;
  // One mutex per kind of shared data, indexed by libcurl's curl_lock_data; lock ignores the
  // access kind, so shared and exclusive access both take it.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  ~Impl() {
    if (share) curl_share_cleanup(share);
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Impl*>(self)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<Impl*>(self)->locks[data].unlock();
  }
};

Result<std::shared_ptr<HttpClient>> HttpClient::create(HttpSettings settings) {
  init_tls_layer_once();
  auto impl = std::make_unique<Impl>();
  impl->settings = std::move(settings);
  impl->share = curl_share_init();
  if (!impl->share) return fail("could not create the shared connection cache");
  CURLSH* share = impl->share;
  curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Impl::lock);
  curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock);
  // The user data is the Impl itself; it stays at this address after the move into HttpClient,
  // because only the owning pointer moves.
  curl_share_setopt(share, CURLSHOPT_USERDATA, impl.get());
  // Handles share name lookups, TLS sessions and open connections, so each hop's new easy handle
  // can reuse a connection.
  for (auto data : {CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION, CURL_LOCK_DATA_CONNECT}) {
    CURLSHcode rc = curl_share_setopt(share, CURLSHOPT_SHARE, data);
    if (rc != CURLSHE_OK) return fail(curl_share_strerror(rc));
  }
  return std::shared_ptr<HttpClient>(new HttpClient(std::move(impl)));
}

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpClient::~HttpClient() = default;

Result<HttpHead> HttpClient::stream(
    const HttpRequest& request, const std::function<Flow(const HttpHead&)>& on_head,
    const std::function<Flow(std::span<const char>)>& on_chunk) const {
  const HttpSettings& settings = impl_->settings;
  // The first URL's origin, compared with each redirect target; when it cannot be parsed,
  // sensitive headers go at the first redirect.
  auto first_origin = url_origin(request.url);
  HttpRequest::Method method = request.method;
  std::string body = request.body;
  HttpHeaders headers = request.headers;
  std::string url = request.url;
  // Once false, it stays false for the rest of the chain.
  bool keep_sensitive = true;
  std::optional<Clock::time_point> deadline;
  // One deadline for the whole chain, redirects included.
  if (request.time_limit) deadline = Clock::now() + *request.time_limit;

  for (long redirects = 0;; ++redirects) {
    // A fresh easy handle per hop; connections still come from the shared cache.
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) return fail("could not create an HTTP transfer");
    CURL* h = easy.get();

    curl_slist* raw_list = nullptr;
    auto append = [&raw_list](const std::string& line) {
      raw_list = curl_slist_append(raw_list, line.c_str());
    };
    for (const auto& [name, value] : headers) {
      bool sensitive = std::any_of(
          request.sensitive_headers.begin(), request.sensitive_headers.end(),
          [&n = name](const std::string& s) { return equal_ignoring_ascii_case(s, n); });
      if (sensitive && !keep_sensitive) continue;
      // libcurl sends "Name;" as a header with an empty value, where "Name:" would remove the
      // header instead.
      append(value.empty() ? name + ";" : name + ": " + value);
    }
    // An empty Expect keeps libcurl from adding "Expect: 100-continue" to the POST.
    if (method == HttpRequest::Method::Post) append("Expect:");
    std::unique_ptr<curl_slist, SlistDeleter> header_list(raw_list);

    Transfer transfer(on_head, on_chunk, settings.read_timeout, url);
    transfer.deadline = deadline;
    if (deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
      // At least 1 ms, because 0 would turn libcurl's timeout off: a deadline already passed gives
      // 1 ms.
      curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long>(1, left.count())));
    }
    char error_text[CURL_ERROR_SIZE] = {0};

    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);  // followed below, header rules included
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_SHARE, impl_->share);
    curl_easy_setopt(h, CURLOPT_MAXCONNECTS, 64L);  // idle connections the shared pool keeps
    curl_easy_setopt(h, CURLOPT_USERAGENT, settings.user_agent.c_str());
    curl_easy_setopt(
        h, CURLOPT_CONNECTTIMEOUT_MS,
        static_cast<long>(std::chrono::milliseconds(settings.connect_timeout).count()));
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Transfer::on_header_line);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
    // Without this, libcurl never calls the progress callback, and every timeout rule depends on
    // it.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    if (request.fresh_connection) {
      curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
      curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
    }
    if (request.receive_buffer_bytes) {
      curl_easy_setopt(h, CURLOPT_BUFFERSIZE, *request.receive_buffer_bytes);
    }
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &Transfer::on_request_sent);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, &transfer);
    if (method == HttpRequest::Method::Post) {
      curl_easy_setopt(h, CURLOPT_POST, 1L);
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      // libcurl does not copy POSTFIELDS; body lives in stream until perform returns.
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    }

    CURLcode rc = curl_easy_perform(h);
    // A callback's Stop ends the request as a success, with the head as it stood.
    if (transfer.stopped) return transfer.head;
    // Either the progress callback saw the deadline pass, or libcurl's own timeout fired within
    // 100 ms of it; both give the time-limit text.
    if (transfer.over_time_limit || (deadline && rc == CURLE_OPERATION_TIMEDOUT &&
                                     Clock::now() + std::chrono::milliseconds(100) >= *deadline)) {
      return fail(
          fmt::format("operation timed out: no answer within {} ms", request.time_limit->count()));
    }
    if (transfer.head_timed_out) {
      return fail(fmt::format("operation timed out: no complete response head within {} seconds",
                              settings.read_timeout.count()));
    }
    if (transfer.timed_out) {
      return fail(fmt::format("operation timed out: no data for {} seconds",
                              settings.read_timeout.count()));
    }
    // Other failures name this hop's URL, with libcurl's detailed text when it wrote one.
    if (rc != CURLE_OK) {
      std::string detail = error_text[0] ? std::string(error_text) : curl_easy_strerror(rc);
      return fail(fmt::format("error sending request for url ({}): {}", url, detail));
    }
    if (!transfer.redirecting) {
      // A final response whose head was not delivered yet is delivered now; a Stop from on_head
      // changes nothing at this point.
      if (!transfer.head_done) transfer.deliver_head();
      return transfer.head;
    }

    char* location = nullptr;
    // libcurl resolves a relative Location against this hop's URL, even with following turned off.
    curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
    if (!location) return fail(fmt::format("redirect without a usable location from {}", url));
    std::string next(location);
    // redirects counts the hops already followed: with a maximum of 10, the eleventh Location
    // fails.
    if (redirects + 1 > settings.max_redirects) {
      return fail(fmt::format("too many redirects (more than {}) from {}", settings.max_redirects,
                              request.url));
    }
    auto next_origin = url_origin(next);
    if (!next_origin || (next_origin->scheme != "http" && next_origin->scheme != "https")) {
      return fail(fmt::format("redirect to an address that is not http or https: {}", next));
    }
    // Sensitive headers stay only when both the first origin and the current origin allow it for
    // the next one.
    if (!first_origin || !redirect_keeps_sensitive_headers(*first_origin, *next_origin)) {
      keep_sensitive = false;
    }
    if (auto current = url_origin(url);
        !current || !redirect_keeps_sensitive_headers(*current, *next_origin)) {
      keep_sensitive = false;
    }
    // For the statuses that redirect_drops_body names, a POST becomes a GET, and its body and body
    // headers are dropped.
    if (method == HttpRequest::Method::Post && redirect_drops_body(transfer.head.status)) {
      method = HttpRequest::Method::Get;
      body.clear();
      std::erase_if(headers, [](const auto& header) {
        return equal_ignoring_ascii_case(header.first, "Content-Type") ||
               equal_ignoring_ascii_case(header.first, "Content-Length");
      });
    }
    url = std::move(next);
  }
}

Result<HttpResponse> HttpClient::fetch(const HttpRequest& request, std::size_t max_body) const {
  HttpResponse response;
  // One byte beyond max_body is kept so an oversized body shows; SIZE_MAX cannot grow without
  // wrapping to 0. For example, max_body 100 keeps up to 101 bytes.
  const std::size_t keep = max_body == SIZE_MAX ? max_body : max_body + 1;
  auto result = stream(
      request, [](const HttpHead&) { return Flow::Continue; },
      [&](std::span<const char> chunk) {
        std::size_t room = keep - response.body.size();
        response.body.append(chunk.data(), std::min(room, chunk.size()));
        // Past the limit the stream stops, still as a success: the caller sees a body longer than
        // max_body.
        return response.body.size() > max_body ? Flow::Stop : Flow::Continue;
      });
  if (!result) return fail(result.take_error());
  response.head = std::move(result.value());
  return response;
}

// For example 404 gives "404 Not Found"; 299, which is not in the table, gives "299".
std::string status_with_reason(int status) {
  static constexpr std::pair<int, std::string_view> kReasons[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {103, "Early Hints"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  for (const auto& [code, reason] : kReasons) {
    if (code == status) return fmt::format("{} {}", status, reason);
  }
  return std::to_string(status);
}

}  // namespace tw

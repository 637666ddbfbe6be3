#pragma once
// The redirect rules of the shared HTTP client, kept apart so they can be checked on their own.
#include <optional>
#include <string>
#include <string_view>

namespace tw {

struct UrlOrigin {
  std::string scheme;  // lower case
  std::string host;    // lower case
  long port = 0;       // the scheme's default when the URL names none
};

// Scheme, host and port of an absolute URL; none when it cannot be parsed.
std::optional<UrlOrigin> url_origin(std::string_view url);

// True when headers that must stay with their origin may go on to the next URL of a redirect
// chain: the same host and port, and never from https down to http.
bool redirect_keeps_sensitive_headers(const UrlOrigin& from, const UrlOrigin& to);

// True for the status codes that redirect (301, 302, 303, 307, 308).
bool is_redirect_status(int status);

// Whether a redirect with this status turns a POST into a body-less GET (301, 302, 303), as
// browsers and libcurl do; 307 and 308 keep the method and the body.
bool redirect_drops_body(int status);

}  // namespace tw

/*
 * Parses URLs with libcurl's URL API to compare the origins of a redirect chain, and answers which
 * statuses redirect, which turn a POST body-less, and whether sensitive headers may follow.
 */
#include "base/http_redirect.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace tw {
namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlTextDeleter {
  void operator()(char* p) const { curl_free(p); }
};

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Gives none when libcurl fails or has no such part; the text libcurl allocated is copied, then
// freed with curl_free.
std::optional<std::string> part(CURLU* url, CURLUPart which, unsigned flags) {
  char* raw = nullptr;
  if (curl_url_get(url, which, &raw, flags) != CURLUE_OK || !raw) return std::nullopt;
  std::unique_ptr<char, CurlTextDeleter> owned(raw);
  return std::string(raw);
}

}  // namespace

std::optional<UrlOrigin> url_origin(std::string_view url) {
  std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
  if (!handle) return std::nullopt;
  const std::string text(url);
  // CURLU_NON_SUPPORT_SCHEME lets a URL with a scheme libcurl does not handle still parse.
  if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
      CURLUE_OK) {
    return std::nullopt;
  }
  auto scheme = part(handle.get(), CURLUPART_SCHEME, 0);
  auto host = part(handle.get(), CURLUPART_HOST, 0);
  auto port = part(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host) return std::nullopt;
  UrlOrigin origin{lower(*scheme), lower(*host), 0};
  if (port) {
    try {
      // std::stol throws on text that is not a number; the URL is then refused rather than given
      // port 0.
      origin.port = std::stol(*port);
    } catch (...) {
      return std::nullopt;
    }
  }
  return origin;
}

bool redirect_keeps_sensitive_headers(const UrlOrigin& from, const UrlOrigin& to) {
  if (from.scheme == "https" && to.scheme != "https") return false;
  return from.host == to.host && from.port == to.port;
}

bool is_redirect_status(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool redirect_drops_body(int status) {
  return status == 301 || status == 302 || status == 303;
}

}  // namespace tw

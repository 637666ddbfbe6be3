/*
 * Asks each configured endpoint in turn for the published launcher manifest, and reports an update
 * only when its version ranks above the running one. check_for_update parses the running version
 * once, then calls ask_endpoint for each endpoint. The first answer that is not an error ends the
 * loop, whether or not it found an update. A failing endpoint is logged and its error kept, so the
 * last error is returned.
 */
#include "update/update_check.h"

#include "base/json.h"
#include "base/log.h"
#include "manifest/version.h"

namespace tw {
namespace {

Result<std::optional<FoundUpdate>> ask_endpoint(const HttpClient& http, const std::string& endpoint,
                                                const Version& running, std::string_view current,
                                                std::chrono::milliseconds time_limit) {
  HttpRequest request;
  request.url = endpoint;
  request.headers.emplace_back("Accept", "application/json");
  request.time_limit = time_limit;
  // The body cap is also passed to fetch; the size is checked again below.
  auto response = http.fetch(request, UPDATE_MANIFEST_MAX_BYTES);
  if (!response) return fail(response.error());
  const int status = response->head.status;
  // 204 is a real answer meaning no update, so later endpoints are not asked.
  if (status == 204) {
    log::info(log::kUpdate, "{}", kNoContentLogLine);
    return std::optional<FoundUpdate>();
  }
  // Any other non-2xx status, redirects included, is an error, so the next endpoint is tried.
  if (status < 200 || status > 299) return fail(std::string(kUnsuccessfulStatus));
  if (response->body.size() > UPDATE_MANIFEST_MAX_BYTES) {
    return fail(std::string(kDeserializeError) + "the response is larger than " +
                std::to_string(UPDATE_MANIFEST_MAX_BYTES) + " bytes");
  }
  auto published = parse_update_manifest(response->body);
  if (!published) return fail(published.error());
  auto version = parse_semver(published->version);
  // An equal or lower version yields none; under semantic-version precedence a published
  // 1.4.0-rc.1 ranks below a running 1.4.0.
  if (!version || compare_precedence(*version, running) != std::strong_ordering::greater) {
    return std::optional<FoundUpdate>();
  }
  FoundUpdate found;
  found.version = published->version;
  found.current_version = std::string(current);
  found.url = std::move(published->url);
  found.signature = std::move(published->signature);
  return std::optional<FoundUpdate>(std::move(found));
}

}  // namespace

Result<std::optional<FoundUpdate>> check_for_update(const HttpClient& http,
                                                    const std::vector<std::string>& endpoints,
                                                    std::string_view current,
                                                    std::chrono::milliseconds time_limit) {
  auto running = parse_semver(current);
  if (!running) return fail("the running version is not a semantic version: " + running.error());
  // With no endpoints the loop never runs and this text is returned.
  std::string last_error = "no update endpoint is configured";
  for (const auto& endpoint : endpoints) {
    auto answer = ask_endpoint(http, endpoint, *running, current, time_limit);
    // A "no update" answer also returns here.
    if (answer) return answer;
    log::warn(log::kUpdate, "update endpoint {}: {}", tw::quoted(endpoint), answer.error());
    last_error = answer.error();
  }
  return fail(last_error);
}

}  // namespace tw

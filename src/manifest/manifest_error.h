#pragma once
// The errors of reading a game manifest or a version text, and of fetching the manifest.
#include <cstdint>
#include <string>
#include <variant>

namespace tw {

namespace manifest_error {
struct Json {
  std::string error;  // the JSON reader's message
};
struct SchemaTooNew {
  std::uint32_t schema = 0;
};
struct InvalidVersion {
  std::string text;   // the text that failed to parse
  std::string error;  // the version parser's message
};
struct NoPlatform {
  std::string platform;
};
struct InvalidEntry {
  std::string platform;
  std::string message;
};
}  // namespace manifest_error

using ManifestError =
    std::variant<manifest_error::Json, manifest_error::SchemaTooNew, manifest_error::InvalidVersion,
                 manifest_error::NoPlatform, manifest_error::InvalidEntry>;

namespace manifest_fetch_error {
struct Network {
  std::string text;  // the HTTP client's error text
};
struct HttpStatus {
  std::uint16_t code = 0;
};
struct TooLarge {};
struct Manifest {
  ManifestError error;
};
}  // namespace manifest_fetch_error

using ManifestFetchError =
    std::variant<manifest_fetch_error::Network, manifest_fetch_error::HttpStatus,
                 manifest_fetch_error::TooLarge, manifest_fetch_error::Manifest>;

inline constexpr std::uint32_t SUPPORTED_MANIFEST_SCHEMA = 1;

std::string format_manifest_error(const ManifestError& error);
std::string format_manifest_fetch_error(const ManifestFetchError& error);

}  // namespace tw

/*
 * Turns each manifest error and fetch error into a message by visiting the variant with one lambda
 * per alternative. Overloaded merges the lambdas into a single callable, so every alternative
 * needs a matching lambda or the visit does not compile. A fetch error that wraps a manifest error
 * reuses format_manifest_error, so both paths give the same text.
 */
#include "manifest/manifest_error.h"

#include <fmt/format.h>

namespace tw {
namespace {
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Deduction guide that lets Overloaded{...} take its bases from the lambdas without naming their
// types.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;
}  // namespace

std::string format_manifest_error(const ManifestError& error) {
  using namespace manifest_error;
  return std::visit(
      Overloaded{
          [](const Json& e) { return fmt::format("game manifest is not valid JSON: {}", e.error); },
          [](const SchemaTooNew& e) {
            return fmt::format(
                "game manifest schema {} is newer than this launcher supports ({}); please "
                "update the launcher",
                e.schema, SUPPORTED_MANIFEST_SCHEMA);
          },
          [](const InvalidVersion& e) {
            return fmt::format("invalid version {}: {}", e.text, e.error);
          },
          [](const NoPlatform& e) {
            return fmt::format("no game build is published for platform {}", e.platform);
          },
          [](const InvalidEntry& e) {
            return fmt::format("invalid manifest entry for {}: {}", e.platform, e.message);
          },
      },
      error);
}

std::string format_manifest_fetch_error(const ManifestFetchError& error) {
  using namespace manifest_fetch_error;
  return std::visit(
      Overloaded{
          [](const Network& e) { return fmt::format("network error: {}", e.text); },
          [](const HttpStatus& e) { return fmt::format("server answered HTTP {}", e.code); },
          [](const TooLarge&) { return std::string("game manifest is too large"); },
          [](const Manifest& e) { return format_manifest_error(e.error); },
      },
      error);
}

}  // namespace tw

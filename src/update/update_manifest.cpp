/*
 * Parses the launcher update response as strict JSON. It requires a semantic `version` and checks
 * that the optional `notes` and `pub_date` are text without keeping them. The package url and
 * signature come from the `platforms` entry for the given platform, or from the top level when
 * `platforms` is absent or null. Most errors begin with kDeserializeError. The exceptions are a
 * missing platform entry and a missing top-level url or signature.
 */
#include "update/update_manifest.h"

#include "base/json.h"
#include "manifest/version.h"

namespace tw {
namespace {

Failure<std::string> malformed(const std::string& why) {
  return fail(std::string(kDeserializeError) + why);
}

// A member that must be text when present; none when absent.
Result<const Json*> optional_text(const Json& object, const char* key) {
  auto it = object.find(key);
  // A null pointer with success means the key is absent. The pointer points into the parsed Json
  // and is valid only while that Json lives.
  if (it == object.end()) return static_cast<const Json*>(nullptr);
  if (!it->is_string()) return malformed("`" + std::string(key) + "` must be a text");
  return &*it;
}

}  // namespace

Result<PublishedUpdate> parse_update_manifest(std::string_view body, std::string_view platform) {
  auto parsed = parse_json_strict(body);
  if (!parsed) return malformed(parsed.error());
  const Json& manifest = *parsed;
  if (!manifest.is_object()) return malformed("the response is not a JSON object");

  PublishedUpdate update;
  auto version = optional_text(manifest, "version");
  if (!version) return fail(version.error());
  if (!*version) return malformed("missing field `version`");
  update.version = (*version)->get<std::string>();
  if (!parse_semver(update.version)) {
    return malformed("`version` " + tw::quoted(update.version) + " is not a semantic version");
  }
  // These members are only type-checked; their values are dropped.
  for (const char* key : {"notes", "pub_date"}) {
    if (auto member = optional_text(manifest, key); !member) return fail(member.error());
  }

  auto platforms = manifest.find("platforms");
  // A null `platforms` is treated as absent, falling back to the top-level fields.
  if (platforms != manifest.end() && !platforms->is_null()) {
    if (!platforms->is_object()) return malformed("`platforms` must be an object");
    // The key must match exactly, e.g. "linux-x86_64". An object without that key fails and does
    // not fall back to the top level.
    auto entry = platforms->find(std::string(platform));
    if (entry == platforms->end()) {
      return fail("the update response has no package for the platform " + std::string(platform));
    }
    if (!entry->is_object()) return malformed("a `platforms` entry must be an object");
    auto url = optional_text(*entry, "url");
    if (!url) return fail(url.error());
    auto signature = optional_text(*entry, "signature");
    if (!signature) return fail(signature.error());
    // Both members are type-checked before either absence is reported, so a non-text signature is
    // reported ahead of a missing url.
    if (!*url) return malformed("missing field `url` of the platform " + std::string(platform));
    if (!*signature) {
      return malformed("missing field `signature` of the platform " + std::string(platform));
    }
    update.url = (*url)->get<std::string>();
    update.signature = (*signature)->get<std::string>();
    return update;
  }

  // The fallback form carries url and signature at the top level.
  auto url = optional_text(manifest, "url");
  if (!url) return fail(url.error());
  auto signature = optional_text(manifest, "signature");
  if (!signature) return fail(signature.error());
  if (!*url) return fail("the `url` field was not set on the updater response");
  if (!*signature) return fail("the `signature` field was not set on the updater response");
  update.url = (*url)->get<std::string>();
  update.signature = (*signature)->get<std::string>();
  return update;
}

}  // namespace tw

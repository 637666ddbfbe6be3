/*
 * Reads the launcher's settings from environment variables and the user database, through
 * EnvLookup and HomeLookup callables that the choosers take as arguments instead of reading the
 * process directly. process_env and user_database_home build the real lookups. Each chooser tries
 * its sources in a fixed order and falls back to a default. Values read through env_nonempty must
 * be valid UTF-8 and are trimmed of Unicode white space; a value that ends up empty counts as
 * unset.
 */
#include "lib/env.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "config/deployment.h"
#include "lib/constants.h"

namespace tw {
namespace {

// Decodes one UTF-8 scalar value at text[i]; none for an invalid sequence.
std::optional<char32_t> decode(std::string_view text, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(text[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  // extra is the number of continuation bytes, value gathers the payload bits, and min is the
  // smallest value that needs this length, so overlong forms are refused.
  int extra;
  char32_t value;
  char32_t min;
  if ((b0 & 0xe0) == 0xc0) {
    extra = 1, value = b0 & 0x1f, min = 0x80;
  } else if ((b0 & 0xf0) == 0xe0) {
    extra = 2, value = b0 & 0x0f, min = 0x800;
  } else if ((b0 & 0xf8) == 0xf0) {
    extra = 3, value = b0 & 0x07, min = 0x10000;
  } else {
    return std::nullopt;
  }
  for (int k = 1; k <= extra; ++k) {
    // A sequence cut short by the end of the text is invalid and is never read past the end.
    if (i + k >= text.size()) return std::nullopt;
    const auto b = static_cast<unsigned char>(text[i + k]);
    if ((b & 0xc0) != 0x80) return std::nullopt;
    value = (value << 6) | (b & 0x3f);
  }
  // Refuses overlong forms, values above U+10FFFF and UTF-16 surrogates. On any failure i is left
  // at the lead byte.
  if (value < min || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) return std::nullopt;
  i += extra + 1;
  return value;
}

// How many bytes a lead byte claims, used to skip an invalid sequence. Any byte that is not a 1-3
// byte lead, a stray continuation byte included, counts as 4.
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xe0) == 0xc0) return 2;
  if ((lead & 0xf0) == 0xe0) return 3;
  return 4;
}

}  // namespace

EnvLookup process_env() {
  return [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
  };
}

HomeLookup user_database_home() {
  return []() -> std::optional<std::string> {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // ERANGE means the buffer was too small, so it is doubled and the call is retried. Any other
    // result ends the loop, and found stays null when there is no entry.
    while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
      buffer.resize(buffer.size() * 2);
    }
    if (!found || !found->pw_dir) return std::nullopt;
    return std::string(found->pw_dir);
  };
}

bool utf8_is_valid(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (!decode(text, i)) return false;
  }
  return true;
}

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
         c == 0x3000;
}

std::string trim_unicode_white_space(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = 0;  // one past the last non-white scalar value
  bool seen = false;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    auto c = decode(text, i);
    // Invalid bytes are skipped by their claimed length and kept as content, not white space. That
    // skip can pass the end of the text, so end is capped below.
    if (!c) i = start + sequence_length(static_cast<unsigned char>(text[start]));
    if (!c || !is_unicode_white_space(*c)) {
      if (!seen) begin = start;
      seen = true;
      end = std::min(i, text.size());
    }
  }
  // An empty or all-white text gives "". For example, " a" followed by U+3000 gives begin 1 and
  // end 2, so the result is "a".
  return seen ? std::string(text.substr(begin, end - begin)) : std::string();
}

std::string strip_trailing_slashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

// An unset value, invalid UTF-8 and an all-white value all read as none.
std::optional<std::string> env_nonempty(const EnvLookup& env, const char* name) {
  auto value = env(name);
  if (!value || !utf8_is_valid(*value)) return std::nullopt;
  std::string trimmed = trim_unicode_white_space(*value);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

std::optional<std::filesystem::path> home_folder(const EnvLookup& env, const HomeLookup& home) {
  // HOME wins whenever it is non-empty, even when it is not absolute. The user database is asked
  // only otherwise.
  if (auto value = env("HOME"); value && !value->empty()) return std::filesystem::path(*value);
  if (auto entry = home(); entry && !entry->empty()) return std::filesystem::path(*entry);
  return std::nullopt;
}

std::optional<std::filesystem::path> user_data_folder(const EnvLookup& env,
                                                      const HomeLookup& home) {
  // XDG_DATA_HOME counts only when it begins with '/'. A relative value falls through to home /
  // ".local/share".
  if (auto xdg = env("XDG_DATA_HOME"); xdg && !xdg->empty() && xdg->front() == '/') {
    return std::filesystem::path(*xdg);
  }
  if (auto h = home_folder(env, home)) return *h / ".local/share";
  return std::nullopt;
}

std::filesystem::path temporary_folder(const EnvLookup& env) {
  // TMPDIR is taken as given, without trimming or an emptiness check. "/tmp" is used only when it
  // is unset.
  if (auto value = env("TMPDIR")) return std::filesystem::path(*value);
  return "/tmp";
}

DataDirChoice choose_data_dir(const EnvLookup& env, const HomeLookup& home) {
  if (auto value = env_nonempty(env, "TW_LAUNCHER_DATA_DIR")) {
    return {std::filesystem::path(*value), DataDirSource::Variable};
  }
  if (auto data = user_data_folder(env, home)) return {*data / "tarnwick", DataDirSource::UserData};
  return {temporary_folder(env) / "Tarnwick", DataDirSource::Temporary};
}

std::string manifest_base(const EnvLookup& env) {
  auto value = env_nonempty(env, "TW_LAUNCHER_MANIFEST_BASE");
  // Trailing slashes are dropped so the URL builders add exactly one; "base//" becomes "base".
  return strip_trailing_slashes(value ? *value : std::string(DEFAULT_MANIFEST_BASE));
}

bool manifest_base_overridden(const EnvLookup& env) {
  return env_nonempty(env, "TW_LAUNCHER_MANIFEST_BASE").has_value();
}

std::string platform_identifier(const EnvLookup& env) {
  auto value = env_nonempty(env, "TW_LAUNCHER_PLATFORM");
  return value ? *value : std::string(kDefaultPlatform);
}

std::string api_base(const EnvLookup& env) {
  auto value = env("TW_LAUNCHER_API_BASE");
  // White space only decides whether the value counts as set. The value itself is kept untrimmed,
  // and only its trailing slashes go.
  if (value && utf8_is_valid(*value) && !trim_unicode_white_space(*value).empty()) {
    return strip_trailing_slashes(*value);
  }
  return strip_trailing_slashes(std::string(DEFAULT_API_BASE));
}

std::string game_manifest_url(std::string_view base) {
  return std::string(base) + "/" + std::string(kGameManifestName);
}

std::string launcher_manifest_url(std::string_view base) {
  return std::string(base) + "/" + std::string(kLauncherManifestName);
}

}  // namespace tw

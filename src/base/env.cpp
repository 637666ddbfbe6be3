/*
 * Derives the launcher's folders, addresses and platform from an injected environment lookup, with
 * process_env and user_database_home as the real sources. choose_data_dir tries, in order, the
 * data-folder variable, the user data folder (XDG_DATA_HOME, or home plus ".local/share") and the
 * temporary folder. The address functions trim and validate their variables, mostly through
 * env_nonempty, and fall back to built-in bases.
 */
#include "base/env.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "base/constants.h"
#include "base/text.h"
#include "base/utf8.h"
#include "config/deployment.h"

extern char** environ;

namespace tw {

EnvLookup process_env() {
  return [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
  };
}

std::vector<std::string> process_environment_entries() {
  std::vector<std::string> entries;
  // A copy taken now: later changes to the environment do not reach the returned entries.
  for (char** entry = environ; *entry; ++entry) entries.emplace_back(*entry);
  return entries;
}

HomeLookup user_database_home() {
  return []() -> std::optional<std::string> {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when there is no fixed limit; 16384 bytes is then the starting size.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // Only ERANGE grows the buffer, doubling it; any other error or a missing entry leaves found
    // null, giving none.
    while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
      buffer.resize(buffer.size() * 2);
    }
    if (!found || !found->pw_dir) return std::nullopt;
    return std::string(found->pw_dir);
  };
}

std::string strip_trailing_slashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

std::optional<std::string> env_nonempty(const EnvLookup& env, const char* name) {
  auto value = env(name);
  if (!value || !utf8_is_valid(*value)) return std::nullopt;
  std::string trimmed(trim_unicode_white_space(*value));
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

std::optional<std::filesystem::path> home_folder(const EnvLookup& env, const HomeLookup& home) {
  if (auto value = env("HOME"); value && !value->empty()) return std::filesystem::path(*value);
  if (auto entry = home(); entry && !entry->empty()) return std::filesystem::path(*entry);
  return std::nullopt;
}

std::optional<std::filesystem::path> user_data_folder(const EnvLookup& env,
                                                      const HomeLookup& home) {
  // A relative XDG_DATA_HOME is ignored and the home folder is used instead.
  if (auto xdg = env("XDG_DATA_HOME"); xdg && !xdg->empty() && xdg->front() == '/') {
    return std::filesystem::path(*xdg);
  }
  // For example a home of "/home/u" gives "/home/u/.local/share".
  if (auto h = home_folder(env, home)) return *h / ".local/share";
  return std::nullopt;
}

std::filesystem::path temporary_folder(const EnvLookup& env) {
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
  // The variable wins when present; for example a value of " base/ " becomes "base".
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
  // Unlike the other variables, the value is checked but not trimmed: surrounding spaces stay in
  // the result.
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

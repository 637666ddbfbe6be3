#pragma once
// The launcher's settings from the environment. Every function takes the lookup so a table of
// environments can test it; process_env() reads the real one.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

// The raw value of a variable, or none when it is unset.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
// The current user's home folder from the user database, or none.
using HomeLookup = std::function<std::optional<std::string>()>;

EnvLookup process_env();
// The process environment as it is now, one "NAME=value" entry each.
std::vector<std::string> process_environment_entries();
HomeLookup user_database_home();  // getpwuid_r

std::string strip_trailing_slashes(std::string text);

// None when unset, not valid UTF-8, or blank; else the value without surrounding white space.
std::optional<std::string> env_nonempty(const EnvLookup& env, const char* name);

// HOME when not empty, else the user database's home when not empty.
std::optional<std::filesystem::path> home_folder(const EnvLookup& env, const HomeLookup& home);
// XDG_DATA_HOME when not empty and absolute, else the home folder plus ".local/share".
std::optional<std::filesystem::path> user_data_folder(const EnvLookup& env, const HomeLookup& home);
// TMPDIR unchanged when present, else "/tmp".
std::filesystem::path temporary_folder(const EnvLookup& env);

enum class DataDirSource { Variable, UserData, Temporary };
struct DataDirChoice {
  std::filesystem::path path;
  DataDirSource source = DataDirSource::Variable;
  bool operator==(const DataDirChoice&) const = default;
};
// TW_LAUNCHER_DATA_DIR, else the user data folder plus "tarnwick", else the temporary folder
// plus "Tarnwick".
DataDirChoice choose_data_dir(const EnvLookup& env, const HomeLookup& home);

// TW_LAUNCHER_MANIFEST_BASE (trimmed) or the built-in address, trailing "/" removed.
std::string manifest_base(const EnvLookup& env);
// Whether TW_LAUNCHER_MANIFEST_BASE is set (not blank): the updater endpoint is then replaced.
bool manifest_base_overridden(const EnvLookup& env);
// TW_LAUNCHER_PLATFORM (trimmed), else "linux-x86_64".
std::string platform_identifier(const EnvLookup& env);
// TW_LAUNCHER_API_BASE unchanged when valid UTF-8 and not blank, else the built-in address;
// trailing "/" removed.
std::string api_base(const EnvLookup& env);

// The manifest URLs under a base.
std::string game_manifest_url(std::string_view base);
std::string launcher_manifest_url(std::string_view base);

}  // namespace tw

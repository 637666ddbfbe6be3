/*
 * Reads and writes the install record state.json and decides whether a version is installed.
 * parse_install_state accepts the record as an object or as a positional array, and both forms go
 * through the kFields table and the field accessor, so the table order is also the array order.
 * probe_installed_version chains the checks: it reads the record, then checks the version text,
 * then the "game" entry, then the client file. Any failure gives none.
 */
#include "manifest/install_state.h"

#include <fmt/format.h>

#include <sys/stat.h>
#include <cerrno>

#include "base/data_file.h"
#include "base/log.h"
#include "manifest/record_reader.h"
#include "manifest/version.h"

namespace tw {
namespace {

// Field names in declared order. An index into this table picks the member through field() and the
// position of a value in the array form.
constexpr const char* kFields[] = {"current_version", "previous_version", "installed_at"};

// Any index other than 0 or 1 maps to installed_at, and callers pass only 0 to 2.
std::optional<std::string>& field(InstalledState& s, std::size_t index) {
  return index == 0 ? s.current_version : index == 1 ? s.previous_version : s.installed_at;
}

InstallStateError invalid(std::string text) {
  return {InstallStateError::Kind::InvalidData, std::move(text)};
}

}  // namespace

Result<InstalledState, InstallStateError> parse_install_state(std::string_view text) {
  auto doc = parse_json_strict(text);
  if (!doc) return fail_with(invalid(doc.error()));
  InstalledState state;
  // A failing value's error is prefixed with its field name through with_field.
  auto read = [&](std::size_t index, const Json& value) -> Status {
    auto s = record::as_optional_string(value);
    if (!s) return fail(record::with_field(kFields[index], s.error()));
    field(state, index) = std::move(*s);
    return {};
  };
  if (doc->is_array()) {
    // Fewer than three elements are allowed and the missing trailing fields stay none. ["1.2.0"],
    // for example, sets only current_version.
    if (doc->size() > std::size(kFields))
      return fail_with(invalid(
          fmt::format("invalid length {}, expected struct InstalledState with at most 3 elements",
                      doc->size())));
    for (std::size_t i = 0; i < doc->size(); ++i) {
      if (auto s = read(i, (*doc)[i]); !s) return fail_with(invalid(s.error()));
    }
    return state;
  }
  if (!doc->is_object())
    return fail_with(invalid(
        fmt::format("invalid type: {}, expected struct InstalledState", record::describe(*doc))));
  // A key that matches no entry in kFields is skipped.
  for (const auto& [key, value] : doc->items()) {
    for (std::size_t i = 0; i < std::size(kFields); ++i) {
      if (key != kFields[i]) continue;
      if (auto s = read(i, value); !s) return fail_with(invalid(s.error()));
    }
  }
  return state;
}

Result<InstalledState, InstallStateError> read_install_state(const std::filesystem::path& path) {
  auto text = read_data_file(path);
  if (!text) {
    // A missing file is not an error: it reads as a record with every field none.
    if (text.error().missing()) return InstalledState{};
    return fail_with(InstallStateError{InstallStateError::Kind::Io, text.take_error().text});
  }
  return parse_install_state(*text);
}

Json write_install_state(const InstalledState& state) {
  Json j = Json::object();
  auto put = [&](const char* key, const std::optional<std::string>& v) {
    // none is written as null, so every key is present in the output.
    j[key] = v ? Json(*v) : Json(nullptr);
  };
  put(kFields[0], state.current_version);
  put(kFields[1], state.previous_version);
  put(kFields[2], state.installed_at);
  return j;
}

std::filesystem::path install_state_path(const std::filesystem::path& data_dir) {
  return data_dir / "state.json";
}

std::string client_file_name(std::string_view platform) {
  std::string name = "tarnwick_client";
  if (platform.starts_with("windows")) name += ".exe";
  return name;
}

std::filesystem::path join_version_dir(const std::filesystem::path& data_dir,
                                       std::string_view version) {
  return data_dir / "game" / std::filesystem::path(std::string(version));
}

bool game_folder_is_unusable(const std::filesystem::path& data_dir) {
  struct stat game {};
  // lstat does not follow links, so a link named "game" counts as unusable even when it leads to a
  // folder. A missing "game" makes lstat fail and gives false.
  return ::lstat((data_dir / "game").c_str(), &game) == 0 && !S_ISDIR(game.st_mode);
}

std::optional<std::string> probe_installed_version(const std::filesystem::path& data_dir,
                                                   std::string_view platform) {
  auto state = read_install_state(install_state_path(data_dir));
  if (!state) {
    log::warn(log::kInstall, "state.json unreadable: {}", state.error().text);
    return std::nullopt;
  }
  if (!state->current_version) return std::nullopt;
  const std::string& version = *state->current_version;
  // A current_version that does not parse as a version counts as not installed.
  if (!parse_version(version)) return std::nullopt;
  if (game_folder_is_unusable(data_dir)) return std::nullopt;
  auto client = join_version_dir(data_dir, version) / client_file_name(platform);
  struct stat info {};
  // stat follows links here, unlike the "game" check. The client must resolve to a regular file.
  if (::stat(client.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return version;
}

}  // namespace tw

/*
 * Reads and writes settings.json, which holds an optional player name and language. parse_settings
 * accepts an object or an array of up to two elements, and each value must be a string or null.
 * read_settings_file treats a missing file as the default, and read_settings turns any error into
 * a logged warning plus the default.
 */
#include "base/settings.h"

#include "base/atomic_write.h"
#include "base/data_file.h"
#include "base/log.h"

namespace tw {
namespace {

Result<std::optional<std::string>> optional_text(const Json& value, std::string_view field) {
  // null stands for an unset field, the same as an absent one.
  if (value.is_null()) return std::optional<std::string>();
  if (value.is_string()) return std::optional<std::string>(value.get<std::string>());
  return fail(fmt::format("invalid type: {}, expected a string or null for `{}`", value.type_name(),
                          field));
}

}  // namespace

std::filesystem::path settings_path(const std::filesystem::path& data_dir) {
  return data_dir / "settings.json";
}

Json settings_to_json(const Settings& settings) {
  Json j = Json::object();
  // player_name is always written (null when unset), while language is written only when it is
  // set.
  j["player_name"] = settings.player_name ? Json(*settings.player_name) : Json(nullptr);
  if (settings.language) j["language"] = *settings.language;
  return j;
}

Result<Settings> parse_settings(std::string_view text) {
  auto parsed = parse_json_strict(text);
  if (!parsed) return fail(parsed.take_error());
  const Json& j = *parsed;
  Settings settings;
  // Only the two keys are looked up, so any other keys are ignored.
  if (j.is_object()) {
    if (auto it = j.find("player_name"); it != j.end()) {
      auto v = optional_text(*it, "player_name");
      if (!v) return fail(v.take_error());
      settings.player_name = std::move(v.value());
    }
    if (auto it = j.find("language"); it != j.end()) {
      auto v = optional_text(*it, "language");
      if (!v) return fail(v.take_error());
      settings.language = std::move(v.value());
    }
    return settings;
  }
  if (j.is_array()) {
    // An array gives the fields by position: [name] sets only the player name, [name, language]
    // both, and [] neither.
    if (j.size() > 2) {
      return fail(fmt::format("invalid length {}, expected at most 2 elements", j.size()));
    }
    if (j.size() > 0) {
      auto v = optional_text(j[0], "player_name");
      if (!v) return fail(v.take_error());
      settings.player_name = std::move(v.value());
    }
    if (j.size() > 1) {
      auto v = optional_text(j[1], "language");
      if (!v) return fail(v.take_error());
      settings.language = std::move(v.value());
    }
    return settings;
  }
  return fail(fmt::format("invalid type: {}, expected struct Settings", j.type_name()));
}

Result<Settings> read_settings_file(const std::filesystem::path& data_dir) {
  auto content = read_data_file(settings_path(data_dir));
  if (!content) {
    // A missing file is no error, so a first start reads the defaults.
    if (content.error().missing()) return Settings{};
    return fail(content.take_error().text);
  }
  return parse_settings(*content);
}

Settings read_settings(const std::filesystem::path& data_dir) {
  auto settings = read_settings_file(data_dir);
  if (settings) return std::move(settings.value());
  // The warning carries the reader's or system's message; callers still get usable defaults.
  log::warn(log::kLib, "ignoring unreadable settings.json: {}", settings.error());
  return Settings{};
}

Status write_settings(const std::filesystem::path& path, const Settings& settings) {
  return write_json_atomic(path, settings_to_json(settings));
}

std::string clean_player_name(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // C0 controls and DEL are single bytes and are dropped.
    if (byte < 0x20 || byte == 0x7f) continue;
    // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
    if (byte == 0xc2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9f) {
        ++i;
        continue;
      }
    }
    out.push_back(static_cast<char>(byte));
  }
  return out;
}

}  // namespace tw

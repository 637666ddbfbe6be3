/*
 * Builds the list of languages offered. The installed version's languages.json is parsed with a
 * duplicate check only on the top-level "languages" key. Its entries, in array or object form, are
 * filtered and deduplicated. When any step on that path fails, the built-in list is used instead
 * and the reason is logged. Tag validation is shared by the file parser and the stored setting.
 * write_language_list turns the chosen code and the list into one JSON object.
 */
#include "languages/languages.h"

#include <fmt/format.h>

#include "base/data_file.h"
#include "base/log.h"
#include "base/settings.h"
#include "base/text.h"
#include "manifest/install_state.h"
#include "manifest/version.h"

namespace tw {
namespace {

bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}
// Parses like the strict reader, except that only the top-level key "languages" is refused when
// given twice: inside an entry a repeated key counts with its last value.
Result<Json> parse_languages_json(std::string_view text) {
  // depth counts the objects open around the current key. In the object form of the file, depth 1
  // is the top-level object, so keys inside entries are never checked.
  int depth = 0;
  bool seen_languages = false;
  bool duplicate = false;
  try {
    Json doc = Json::parse(text.begin(), text.end(), [&](int, Json::parse_event_t event, Json& v) {
      switch (event) {
        case Json::parse_event_t::object_start:
          ++depth;
          break;
        case Json::parse_event_t::object_end:
          --depth;
          break;
        case Json::parse_event_t::key:
          if (depth == 1 && v.get_ref<const std::string&>() == "languages") {
            if (seen_languages) {
              duplicate = true;
              // Throwing from the callback aborts the parse. The runtime_error is caught below and
              // becomes the duplicate-field message.
              throw std::runtime_error("duplicate");
            }
            seen_languages = true;
          }
          break;
        default:
          break;
      }
      // Returning true keeps every value; the callback only watches keys.
      return true;
    });
    return doc;
  } catch (const Json::exception& e) {
    return fail(e.what());
  } catch (const std::runtime_error&) {
    return fail("duplicate field `languages`");
  }
}

// The list of languages.json: the object with "languages", or an array of exactly that list.
Result<const Json*> languages_array(const Json& doc) {
  const Json* list = nullptr;
  if (doc.is_object()) {
    auto it = doc.find("languages");
    if (it == doc.end()) return fail("missing field `languages`");
    list = &*it;
  } else if (doc.is_array()) {
    // The array form must hold exactly one element, the list itself. So [[...]] is accepted, while
    // [[...],[...]] fails with "invalid length 2".
    if (doc.size() != 1)
      return fail(fmt::format("invalid length {}, expected struct LanguagesFile with 1 element",
                              doc.size()));
    list = &doc[0];
  } else {
    return fail("invalid type, expected struct LanguagesFile");
  }
  if (!list->is_array()) return fail("invalid type for field `languages`, expected a sequence");
  return list;
}

// hidden is used only for filtering; Language carries just code and native.
struct Entry {
  std::string code;
  std::string native;
  bool hidden = false;
};

// No value means the element is skipped silently by parse_languages_file; it is never an error.
std::optional<Entry> read_entry(const Json& e) {
  Entry entry;
  if (e.is_array()) {
    // Array form is [code, native] or [code, native, hidden]. ["de","Deutsch",true] is read as
    // hidden, while ["de","Deutsch",1] is rejected because 1 is not a boolean.
    if (e.size() < 2 || e.size() > 3 || !e[0].is_string() || !e[1].is_string()) return {};
    if (e.size() == 3 && !e[2].is_boolean()) return {};
    entry.code = e[0].get<std::string>();
    entry.native = e[1].get<std::string>();
    entry.hidden = e.size() == 3 && e[2].get<bool>();
    return entry;
  }
  // Object form: code and native must be strings, and hidden is optional but must be a boolean
  // when present. Other keys are ignored.
  if (!e.is_object()) return {};
  auto code = e.find("code"), native = e.find("native"), hidden = e.find("hidden");
  if (code == e.end() || !code->is_string() || native == e.end() || !native->is_string()) return {};
  if (hidden != e.end() && !hidden->is_boolean()) return {};
  entry.code = code->get<std::string>();
  entry.native = native->get<std::string>();
  entry.hidden = hidden != e.end() && hidden->get<bool>();
  return entry;
}

// The reason why the installed version's list cannot be used, or the list.
Result<std::vector<Language>> installed_languages(const std::filesystem::path& data_dir) {
  // Each early return carries a reason, which build_language_list logs before it falls back.
  auto state = read_install_state(install_state_path(data_dir));
  if (!state) return fail(fmt::format("state.json: {}", state.error().text));
  if (!state->current_version) return fail("no game installed");
  // The version is only validated here; the raw string is what names the folder.
  if (auto v = parse_version(*state->current_version); !v)
    return fail(format_manifest_error(v.error()));
  if (game_folder_is_unusable(data_dir))
    return fail(fmt::format("{} is not a folder", (data_dir / "game").string()));
  auto path =
      join_version_dir(data_dir, *state->current_version) / "assets" / "locale" / "languages.json";
  auto text = read_data_file(path);
  if (!text) return fail(fmt::format("{}: {}", path.string(), text.error().text));
  auto list = parse_languages_file(*text);
  if (!list) return fail(fmt::format("{}: {}", path.string(), list.error()));
  return list;
}

}  // namespace

const std::vector<Language>& built_in_languages() {
  // Built once on first call and shared; callers get a reference to the same vector.
  static const std::vector<Language> list = {
      {"en", "English"},
      {"ru", "Русский"},
      {"de", "Deutsch"},
      {"es", "Español"},
      {"pt-BR", "Português (Brasil)"},
  };
  return list;
}

// Example: "pt-BR" passes, since "pt" has two letters and "BR" two letters. "pt-" fails on its
// empty last subtag, "" fails the first size check, and "x-abc" fails because its first subtag has
// one letter.
bool is_valid_language_tag(std::string_view text) {
  std::size_t index = 0;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find('-', start);
    std::string_view sub =
        text.substr(start, end == std::string_view::npos ? text.npos : end - start);
    if (index == 0) {
      if (sub.size() < 2 || sub.size() > 3) return false;
      for (char c : sub)
        if (!is_ascii_letter(c)) return false;
    } else {
      if (sub.size() < 2 || sub.size() > 8) return false;
      for (char c : sub)
        if (!is_ascii_letter(c) && !is_ascii_digit(c)) return false;
    }
    if (end == std::string_view::npos) return true;
    start = end + 1;
    ++index;
  }
}

Result<std::vector<Language>> parse_languages_file(std::string_view text) {
  auto doc = parse_languages_json(text);
  if (!doc) return fail(doc.error());
  auto list = languages_array(*doc);
  if (!list) return fail(list.error());
  std::vector<Language> out;
  // Entries keep file order, and each rule below drops an element silently.
  for (const Json& element : **list) {
    auto entry = read_entry(element);
    if (!entry) continue;
    // Both texts are trimmed with the Unicode rule before the checks. The tag check does not trim,
    // so " de " passes only because of this step.
    std::string code(trim_unicode_white_space(entry->code));
    std::string native(trim_unicode_white_space(entry->native));
    if (native.empty() || entry->hidden) continue;
    if (!is_valid_language_tag(code)) continue;
    bool known = false;
    // Codes are compared ignoring ASCII case, and the first one wins: "en" followed by "EN" keeps
    // only "en".
    for (const auto& l : out) known = known || equal_ignoring_ascii_case(l.code, code);
    if (known) continue;
    out.push_back({std::move(code), std::move(native)});
  }
  // An empty result is an error, so build_language_list falls back instead of offering nothing.
  if (out.empty()) return fail("no languages listed");
  return out;
}

std::vector<Language> build_language_list(const std::filesystem::path& data_dir) {
  auto list = installed_languages(data_dir);
  if (list) return std::move(*list);
  log::info(log::kLanguages, "using the built-in language list ({})", list.error());
  return built_in_languages();
}

std::optional<std::string> load_language_setting(const std::filesystem::path& data_dir) {
  Settings settings = read_settings(data_dir);
  if (!settings.language) return std::nullopt;
  // An invalid stored tag is logged and treated as no choice.
  if (is_valid_language_tag(*settings.language)) return settings.language;
  log::warn(log::kLib, "ignoring invalid language {} in settings.json",
            tw::quoted(*settings.language));
  return std::nullopt;
}

Json write_language_list(const std::optional<std::string>& selected,
                         const std::vector<Language>& languages) {
  Json j = Json::object();
  // selected is null when nothing is stored; it is not checked against the list.
  j["selected"] = selected ? Json(*selected) : Json(nullptr);
  Json list = Json::array();
  for (const auto& l : languages) {
    Json item = Json::object();
    item["code"] = l.code;
    item["native"] = l.native;
    list.push_back(std::move(item));
  }
  j["languages"] = std::move(list);
  return j;
}

}  // namespace tw

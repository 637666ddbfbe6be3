#pragma once
// The languages offered for the game: from languages.json of the installed version, else the
// built-in list; the language tag check and the stored choice.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace tw {

struct Language {
  std::string code;
  std::string native;
  bool operator==(const Language&) const = default;
};

const std::vector<Language>& built_in_languages();

// Subtags split at "-": the first 2 or 3 ASCII letters, the others 2 to 8 ASCII letters or
// digits. No trimming, no case rule.
bool is_valid_language_tag(std::string_view text);

// The entries of one languages.json text in offer order; the error is the JSON reader's message
// or "no languages listed".
Result<std::vector<Language>> parse_languages_file(std::string_view text);

// Never fails, never empty: the installed version's list or the built-in one (with an Info line
// naming the reason).
std::vector<Language> build_language_list(const std::filesystem::path& data_dir);

// The stored language when it is a valid tag; an invalid one is logged and gives none.
std::optional<std::string> load_language_setting(const std::filesystem::path& data_dir);

// {"selected": code or null, "languages": [{"code", "native"}, ...]}.
Json write_language_list(const std::optional<std::string>& selected,
                         const std::vector<Language>& languages);

}  // namespace tw

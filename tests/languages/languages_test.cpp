/*
 * Tests how language tags are validated, how the selectable language list is built from the
 * installed game's locale file with the built-in list as fallback, how the stored language setting
 * is read, and how the answer is serialized. The LanguageList fixture marks a version as installed
 * by writing state.json into a temporary data folder, then places languages.json under that
 * version's assets/locale folder. Each case checks the returned list and the Info lines logged for
 * the languages target, which give the reason for any fallback. The shared capture log is cleared
 * before each test.
 */
#include "languages/languages.h"

#include <gtest/gtest.h>

#include "manifest/capture_log.h"
#include "manifest/install_state.h"
#include "manifest/temp_dir.h"

namespace tw {
namespace {

using test::CaptureLog;
using test::TempDir;
using test::write_file;

// The table pins the tag shape. A first part of two or three letters in any case passes. An
// eight-letter subtag passes while nine letters fail. Empty or single-letter parts, underscores,
// surrounding spaces, digits-only first parts and non-ASCII letters are rejected.
TEST(LanguageTag, Table) {
  for (const char* ok : {"en", "pt-BR", "zh-Hant-TW", "es-419", "deu", "EN", "xx-abcdefgh"})
    EXPECT_TRUE(is_valid_language_tag(ok)) << ok;
  for (const char* bad : {"e", "english", "en-", "en--US", "en_US", "-en", "en-x", "", " en", "en ",
                          "12", "en-abcdefghi", "en-é"})
    EXPECT_FALSE(is_valid_language_tag(bad)) << bad;
}

class LanguageList : public ::testing::Test {
 protected:
  void SetUp() override { CaptureLog::get().clear(); }
  // Only the state record is written; no version folder or client is created, so the lookup
  // depends on state.json and the locale file alone.
  void install(const std::string& version) {
    write_file(dir.path() / "state.json", R"({"current_version":")" + version + R"("})");
  }
  // Version 1.2.0 gives <data>/game/1.2.0/assets/locale/languages.json, because join_version_dir
  // adds game/<version>.
  std::filesystem::path languages_file(const std::string& version) {
    return join_version_dir(dir.path(), version) / "assets" / "locale" / "languages.json";
  }
  // Only Info messages of the languages target are returned, which is where the fallback reasons
  // are logged.
  std::vector<std::string> info_lines() {
    return CaptureLog::get().messages(log::Level::Info, log::kLanguages);
  }
  TempDir dir;
};

// Without state.json the built-in list of five entries is returned, ending with pt-BR, and exactly
// one Info line gives the reason.
TEST_F(LanguageList, BuiltInWhenNothingInstalled) {
  auto list = build_language_list(dir.path());
  EXPECT_EQ(list, built_in_languages());
  ASSERT_EQ(list.size(), 5u);
  EXPECT_EQ(list[4], (Language{"pt-BR", "Português (Brasil)"}));
  EXPECT_EQ(info_lines(),
            std::vector<std::string>{"using the built-in language list (no game installed)"});
}

// Each step changes one thing and checks the last logged reason. The steps are a version that is
// not semantic ("1.2"), a missing file, a file whose only entry has an invalid code, then
// malformed documents. Those include an empty body, a non-array languages value, a duplicate key,
// trailing text and an array form with an extra element.
TEST_F(LanguageList, ReasonsOfTheFallback) {
  install("1.2");
  build_language_list(dir.path());
  EXPECT_TRUE(
      info_lines().back().starts_with("using the built-in language list (invalid version 1.2: "));

  install("1.2.0");
  build_language_list(dir.path());
  EXPECT_EQ(info_lines().back(), "using the built-in language list (" +
                                     languages_file("1.2.0").string() +
                                     ": No such file or directory)");

  write_file(languages_file("1.2.0"), R"({"languages":[{"code":"english","native":"E"}]})");
  build_language_list(dir.path());
  EXPECT_EQ(info_lines().back(), "using the built-in language list (" +
                                     languages_file("1.2.0").string() + ": no languages listed)");

  for (const char* broken : {"", "{}", R"({"languages":{}})", R"({"languages":[],"languages":[]})",
                             R"({"languages":[]} x)", "[[],[]]"}) {
    write_file(languages_file("1.2.0"), broken);
    EXPECT_EQ(build_language_list(dir.path()), built_in_languages()) << broken;
    EXPECT_TRUE(info_lines().back().starts_with("using the built-in language list (" +
                                                languages_file("1.2.0").string() + ": "))
        << info_lines().back();
  }

  // A link in place of the game folder is not entered, whatever it points to.
  TempDir outside;
  write_file(outside.path() / "1.2.0/assets/locale/languages.json",
             R"({"languages":[{"code":"xx","native":"Planted"}]})");
  // The game folder created by the earlier writes is removed so the symlink can take its name; the
  // outside folder holds a valid list that must not be used.
  std::filesystem::remove_all(dir.path() / "game");
  std::filesystem::create_directory_symlink(outside.path(), dir.path() / "game");
  EXPECT_EQ(build_language_list(dir.path()), built_in_languages());
  EXPECT_EQ(info_lines().back(), "using the built-in language list (" +
                                     (dir.path() / "game").string() + " is not a folder)");

  // A truncated state.json is reported with a state.json prefix instead of a version.
  write_file(dir.path() / "state.json", "{");
  build_language_list(dir.path());
  EXPECT_TRUE(info_lines().back().starts_with("using the built-in language list (state.json: "));
}

// Entries are dropped when hidden is true or not a boolean, the native name is blank, the code is
// invalid, or the entry is not an object or three-item array. The duplicate code key resolves to
// "EN" and its native name is trimmed. The later "en" is then dropped as a repeat of "EN", leaving
// EN and es. A non-empty result logs nothing.
TEST_F(LanguageList, EntriesFiltered) {
  install("1.0.0");
  write_file(languages_file("1.0.0"), R"({"other":1,"languages":[
      {"code":"fr","native":"Français","hidden":true},
      {"code":"it","native":"   "},
      {"code":"english","native":"English"},
      42,
      {"code":"de","native":"Deutsch","hidden":"no"},
      {"code":" EN ","native":" English ","code":"EN"},
      {"code":"en","native":"english again"},
      ["es","Español",false],
      ["ru","Русский",true],
      ["pt","Português","x","y"]
  ]})");
  auto list = build_language_list(dir.path());
  EXPECT_EQ(list, (std::vector<Language>{{"EN", "English"}, {"es", "Español"}}));
  EXPECT_TRUE(info_lines().empty());
}

// The file may also be an outer array whose first element is the languages array.
TEST_F(LanguageList, ArrayFormOfTheFile) {
  install("1.0.0");
  write_file(languages_file("1.0.0"), R"([[{"code":"de","native":"Deutsch"}]])");
  EXPECT_EQ(build_language_list(dir.path()), (std::vector<Language>{{"de", "Deutsch"}}));
}

// A missing settings.json gives no value. A language that is not a valid tag, here "fr" with a
// trailing space, also gives none and logs one warning under the lib target.
TEST_F(LanguageList, StoredSetting) {
  EXPECT_FALSE(load_language_setting(dir.path()));
  write_file(dir.path() / "settings.json", R"({"player_name":null,"language":"fr"})");
  EXPECT_EQ(load_language_setting(dir.path()), "fr");
  write_file(dir.path() / "settings.json", R"({"player_name":null,"language":"fr "})");
  EXPECT_FALSE(load_language_setting(dir.path()));
  EXPECT_EQ(CaptureLog::get().messages(log::Level::Warn, log::kLib),
            std::vector<std::string>{"ignoring invalid language \"fr \" in settings.json"});
}

// An absent selection is written as null, and languages keep the order they were given.
TEST_F(LanguageList, AnswerForm) {
  EXPECT_EQ(to_compact_json(write_language_list("fr", {{"en", "English"}, {"de", "Deutsch"}})),
            R"({"selected":"fr","languages":[{"code":"en","native":"English"},)"
            R"({"code":"de","native":"Deutsch"}]})");
  EXPECT_EQ(to_compact_json(write_language_list({}, {})), R"({"selected":null,"languages":[]})");
}

}  // namespace
}  // namespace tw

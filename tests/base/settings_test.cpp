/*
 * Tests reading, parsing, writing and cleaning the player settings. read_settings_file takes the
 * data folder and reports errors, while read_settings returns the defaults on any error.
 * parse_settings accepts an object with optional player_name and language, or an array of at most
 * two entries filled in that order. write_settings writes a fixed indented form through
 * settings.json.tmp next to the target and creates missing folders.
 */
#include "base/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.h"

namespace tw {
namespace {

TEST(Settings, MissingFileAndMissingFolderAreTheDefault) {
  test::TempDir dir;
  // The folder exists but holds no settings.json, and a folder that does not exist at all also
  // gives the defaults rather than an error.
  auto a = read_settings_file(dir.path());
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_EQ(*a, Settings{});
  auto b = read_settings_file(dir / "not-there");
  ASSERT_TRUE(b.ok()) << b.error();
  EXPECT_EQ(read_settings(dir.path()), Settings{});
}

TEST(Settings, AcceptedForms) {
  struct Case {
    const char* text;
    Settings settings;
  } cases[] = {
      {R"({"player_name": null, "language": "de", "extra": 5})", {std::nullopt, "de"}},
      {R"(["Ada"])", {"Ada", std::nullopt}},
      {R"(["Ada", "fr"])", {"Ada", "fr"}},
      {R"([])", {}},
      {R"([null, null])", {}},
      {"  \n{\"player_name\": \"Zo\u00eb\"}\n\t ", {"Zo\u00eb", std::nullopt}},
      {R"({})", {}},
  };
  for (const auto& c : cases) {
    auto s = parse_settings(c.text);
    ASSERT_TRUE(s.ok()) << c.text << ": " << s.error();
    EXPECT_EQ(*s, c.settings) << c.text;
  }
}

TEST(Settings, UnreadableForms) {
  // Refused texts include duplicate keys, trailing text, wrong value types, more than two array
  // entries, a bare string or number, and a name that is not valid UTF-8.
  for (const char* text :
       {"", "not json", R"({"player_name": "a", "player_name": "b"})", R"({"player_name": "a"} x)",
        R"({"player_name": 5})", R"({"language": ["de"]})", R"(["a", "b", "c"])", R"([1])",
        "\"text\"", "42", "{\"player_name\": \"\xff\"}"}) {
    auto s = parse_settings(text);
    EXPECT_FALSE(s.ok()) << text;
    if (!s.ok()) {
      EXPECT_FALSE(s.error().empty()) << text;
    }
  }
}

TEST(Settings, ReadSettingsFallsBackOnAnUnreadableFileAndLeavesItAlone) {
  test::TempDir dir;
  test::write_file(dir / "settings.json", "{broken");
  EXPECT_FALSE(read_settings_file(dir.path()).ok());
  EXPECT_EQ(read_settings(dir.path()), Settings{});
  // Rereading the broken file byte for byte shows that the fallback left it untouched.
  EXPECT_EQ(test::read_file(dir / "settings.json"), "{broken");

  test::TempDir other;
  std::filesystem::create_directory(other / "settings.json");
  auto folder = read_settings_file(other.path());
  ASSERT_FALSE(folder.ok());
  // The error is the system's text for the failure, here caused by a folder standing where the
  // file should be.
  EXPECT_EQ(folder.error(), "Is a directory");
}

TEST(Settings, ExactBytesWritten) {
  test::TempDir dir;
  struct Case {
    Settings settings;
    const char* bytes;
  } cases[] = {
      {{}, "{\n  \"player_name\": null\n}\n"},
      {{"Ada", std::nullopt}, "{\n  \"player_name\": \"Ada\"\n}\n"},
      {{std::nullopt, "de"}, "{\n  \"player_name\": null,\n  \"language\": \"de\"\n}\n"},
      {{"Zo\u00eb \"Q\" \\ \x01", "pt-BR"},
       "{\n  \"player_name\": \"Zo\u00eb \\\"Q\\\" \\\\ \\u0001\",\n  \"language\": "
       "\"pt-BR\"\n}\n"},
  };
  for (const auto& c : cases) {
    auto path = dir / "settings.json";
    ASSERT_TRUE(write_settings(path, c.settings).ok());
    EXPECT_EQ(test::read_file(path), c.bytes);
    auto back = read_settings_file(dir.path());
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, c.settings);
  }
}

TEST(Settings, ExtraKeyIsDroppedOnRewrite) {
  test::TempDir dir;
  test::write_file(dir / "settings.json", R"({"player_name": null, "language": "de", "x": 1})");
  auto s = read_settings_file(dir.path());
  ASSERT_TRUE(s.ok());
  // settings_path gives the file inside the data folder, which is what read_settings_file reads.
  ASSERT_TRUE(write_settings(settings_path(dir.path()), *s).ok());
  EXPECT_EQ(test::read_file(dir / "settings.json"),
            "{\n  \"player_name\": null,\n  \"language\": \"de\"\n}\n");
}

TEST(Settings, WriteCreatesTheDataFolderWithItsParents) {
  test::TempDir dir;
  auto path = dir / "a" / "b" / "settings.json";
  ASSERT_TRUE(write_settings(path, {"Ada", std::nullopt}).ok());
  EXPECT_EQ(read_settings_file(dir / "a" / "b")->player_name, "Ada");
  // The temporary file must be gone after a successful write.
  EXPECT_FALSE(std::filesystem::exists(dir / "a" / "b" / "settings.json.tmp"));
}

TEST(Settings, FolderAtTheTemporaryNameFailsTheWriteAndKeepsTheFile) {
  test::TempDir dir;
  auto path = dir / "settings.json";
  ASSERT_TRUE(write_settings(path, {"Old", std::nullopt}).ok());
  // A folder at the temporary name makes the write fail before settings.json is replaced, so the
  // old name is still read back.
  std::filesystem::create_directory(dir / "settings.json.tmp");
  auto status = write_settings(path, {"New", std::nullopt});
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "Is a directory");
  EXPECT_EQ(read_settings_file(dir.path())->player_name, "Old");
}

TEST(Settings, CleanPlayerName) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"Ad\x07"
       "a\n",
       "Ada"},
      {"Zo\u00eb \U0001F600", "Zo\u00eb \U0001F600"},
      {"\x01\x02\t\r\n\x7f\u0085\u009f", ""},
      {" a\u00a0b ", " a\u00a0b "},
      {"x\u0080y\u00a0", "xy\u00a0"},
      {"\u200bzero width", "\u200bzero width"},
      {"", ""},
  };
  // Control characters are removed, including 0x7f and 0x80 to 0x9f. Ordinary spaces, the no-break
  // space, the zero width space and other text stay.
  for (const auto& c : cases) EXPECT_EQ(clean_player_name(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace tw

/*
 * Tests configuration read from environment variables through injected lookups: env_of turns a map
 * into an EnvLookup and home_of returns a fixed user database home, so no real variable is read.
 * env_nonempty trims Unicode white space and rejects blank or invalid UTF-8 text. The other cases
 * fix the order of data folder choices, the defaults for the manifest base, platform and API base,
 * and how each treats blanks and trailing slashes.
 */
#include "base/env.h"

#include <gtest/gtest.h>

#include <map>

#include "config/deployment.h"

namespace tw {
namespace {

using Vars = std::map<std::string, std::string>;

// Copies vars into the lookup, so it outlives the argument; an absent name gives nullopt, unlike a
// present empty value.
EnvLookup env_of(Vars vars) {
  return [vars](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// Returns the given home on every call.
HomeLookup home_of(std::optional<std::string> home) {
  return [home] { return home; };
}

TEST(Env, EnvNonemptyTrimsUnicodeWhiteSpaceAndRefusesBlankOrInvalidText) {
  struct Case {
    std::optional<std::string> raw;
    std::optional<std::string> result;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {" \t\n ", std::nullopt},
      {"\u00a0\u2003\u3000", std::nullopt},  // non-ASCII white space only
      {"  /data/x  ", "/data/x"},
      {"\u2028/data/x\u00a0", "/data/x"},
      {"a b", "a b"},
      {"\u200b", "\u200b"},  // zero width space is not white space
      {"/data/\xff", std::nullopt},
      {"\xc0\xaf", std::nullopt},      // overlong
      {"\xed\xa0\x80", std::nullopt},  // surrogate
      {"caf\u00e9 ", "caf\u00e9"},
  };
  // An unset case leaves the map empty, so the lookup sees no variable rather than an empty one.
  for (const auto& c : cases) {
    Vars vars;
    if (c.raw) vars["TW_LAUNCHER_PLATFORM"] = *c.raw;
    EXPECT_EQ(env_nonempty(env_of(vars), "TW_LAUNCHER_PLATFORM"), c.result)
        << (c.raw ? *c.raw : "<unset>");
  }
}

// The order is TW_LAUNCHER_DATA_DIR as given after trimming, then an absolute XDG_DATA_HOME plus
// tarnwick, then a nonempty HOME plus .local/share/tarnwick, then the user database home the same
// way, and last TMPDIR or /tmp plus Tarnwick as a temporary source. For example, an empty HOME and
// a database home of /home/db give /home/db/.local/share/tarnwick; an empty database home counts
// as none.
TEST(Env, DataFolderChoice) {
  const std::optional<std::string> db_home = "/home/db";
  struct Case {
    const char* what;
    Vars vars;
    std::optional<std::string> db;
    DataDirChoice choice;
  } cases[] = {
      {"variable, trimmed, nothing appended",
       {{"TW_LAUNCHER_DATA_DIR", "  /srv/tw data \t"}, {"HOME", "/home/u"}},
       db_home,
       {"/srv/tw data", DataDirSource::Variable}},
      {"variable relative stays relative",
       {{"TW_LAUNCHER_DATA_DIR", "rel/dir"}},
       db_home,
       {"rel/dir", DataDirSource::Variable}},
      {"blank variable counts as unset",
       {{"TW_LAUNCHER_DATA_DIR", "   "}, {"HOME", "/home/u"}},
       db_home,
       {"/home/u/.local/share/tarnwick", DataDirSource::UserData}},
      {"invalid UTF-8 variable counts as unset",
       {{"TW_LAUNCHER_DATA_DIR", "/x\xff"}, {"XDG_DATA_HOME", "/xdg"}},
       db_home,
       {"/xdg/tarnwick", DataDirSource::UserData}},
      {"absolute XDG_DATA_HOME",
       {{"XDG_DATA_HOME", "/xdg/data"}, {"HOME", "/home/u"}},
       db_home,
       {"/xdg/data/tarnwick", DataDirSource::UserData}},
      {"relative XDG_DATA_HOME is ignored",
       {{"XDG_DATA_HOME", "xdg/data"}, {"HOME", "/home/u"}},
       db_home,
       {"/home/u/.local/share/tarnwick", DataDirSource::UserData}},
      {"empty XDG_DATA_HOME is ignored",
       {{"XDG_DATA_HOME", ""}, {"HOME", "/home/u"}},
       db_home,
       {"/home/u/.local/share/tarnwick", DataDirSource::UserData}},
      {"empty HOME: the user database",
       {{"HOME", ""}},
       db_home,
       {"/home/db/.local/share/tarnwick", DataDirSource::UserData}},
      {"no HOME: the user database",
       {},
       db_home,
       {"/home/db/.local/share/tarnwick", DataDirSource::UserData}},
      {"no home anywhere: TMPDIR",
       {{"TMPDIR", "/var/tmp/me"}},
       std::nullopt,
       {"/var/tmp/me/Tarnwick", DataDirSource::Temporary}},
      {"empty database home and no TMPDIR: /tmp",
       {{"HOME", ""}},
       std::string(),
       {"/tmp/Tarnwick", DataDirSource::Temporary}},
      {"relative XDG and no home: temporary",
       {{"XDG_DATA_HOME", "x"}},
       std::nullopt,
       {"/tmp/Tarnwick", DataDirSource::Temporary}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(choose_data_dir(env_of(c.vars), home_of(c.db)), c.choice) << c.what;
  }
}

TEST(Env, ManifestBasePlatformAndApiBase) {
  const std::string default_manifest(DEFAULT_MANIFEST_BASE);
  const std::string default_api(DEFAULT_API_BASE);
  EXPECT_EQ(manifest_base(env_of({})), default_manifest);
  EXPECT_FALSE(manifest_base_overridden(env_of({})));
  EXPECT_FALSE(manifest_base_overridden(env_of({{"TW_LAUNCHER_MANIFEST_BASE", " \t"}})));
  // The override is trimmed and loses all its trailing slashes, so three become none; the manifest
  // URLs then append their file names after one slash.
  auto three = env_of({{"TW_LAUNCHER_MANIFEST_BASE", " http://127.0.0.1:8080/m/// "}});
  EXPECT_TRUE(manifest_base_overridden(three));
  EXPECT_EQ(manifest_base(three), "http://127.0.0.1:8080/m");
  EXPECT_EQ(game_manifest_url(manifest_base(three)), "http://127.0.0.1:8080/m/game-version.json");
  EXPECT_EQ(launcher_manifest_url(manifest_base(three)),
            "http://127.0.0.1:8080/m/launcher-version.json");

  // The platform defaults to linux-x86_64 when the variable is unset or blank, and is trimmed
  // otherwise.
  EXPECT_EQ(platform_identifier(env_of({})), "linux-x86_64");
  EXPECT_EQ(platform_identifier(env_of({{"TW_LAUNCHER_PLATFORM", "  "}})), "linux-x86_64");
  EXPECT_EQ(platform_identifier(env_of({{"TW_LAUNCHER_PLATFORM", " windows-x86_64\n"}})),
            "windows-x86_64");

  struct Case {
    std::optional<std::string> raw;
    std::string base;
  } api_cases[] = {
      {std::nullopt, default_api},
      {"   ", default_api},
      {"http://x\xff", default_api},
      {"http://127.0.0.1:9/api///", "http://127.0.0.1:9/api"},
      {"http://127.0.0.1:9/api/ ", "http://127.0.0.1:9/api/ "},
      {"  http://127.0.0.1:9", "  http://127.0.0.1:9"},
  };
  // api_base falls back only for an unset, blank or invalid value; it does not trim, so leading
  // spaces stay, a trailing space keeps the slash before it, and only slashes at the very end are
  // removed.
  for (const auto& c : api_cases) {
    Vars vars;
    if (c.raw) vars["TW_LAUNCHER_API_BASE"] = *c.raw;
    EXPECT_EQ(api_base(env_of(vars)), c.base);
  }
  // The built-in manifest base uses https, and the built-in API base has no trailing slash.
  EXPECT_EQ(default_manifest.substr(0, 8), "https://");
  EXPECT_NE(default_api.back(), '/');
}

TEST(Env, UserDatabaseHomeIsTheCurrentUsers) {
  // Queries the real user database for the current user; user_database_home returns a lookup that
  // is then called.
  auto home = user_database_home()();
  ASSERT_TRUE(home.has_value());
  EXPECT_FALSE(home->empty());
}

}  // namespace
}  // namespace tw

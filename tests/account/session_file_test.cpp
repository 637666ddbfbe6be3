/*
 * Exercises the sign-in session file: resolving its path from the environment or from explicit
 * inputs, the exact JSON the writer produces, file and folder modes, and a reader that treats any
 * shape but the written one as no session. Writes go through write_session_file and are read back
 * with load_session_file, which reports an error for a directory or special file and an empty
 * value for a missing or malformed one. The conditional rewrite and delete compare a refresh token
 * with the one on disk before acting. The last tests cover building a record from sign-in data and
 * the strict base64 it uses.
 */
#include "account/session_file.h"

#include <sys/stat.h>

#include <functional>

#include "account/account_fixture.h"
#include "base/base64.h"

namespace tw {
namespace {

using testing::mode_of;
using testing::read_text;
using testing::write_text;

class SessionFileTest : public testing::AccountTest {};

// Only the refresh token varies, so tests that rewrite the file can tell which write is on disk.
SessionFile sample(std::string token = "rt-1") {
  SessionFile s;
  s.api_base_url = "https://api.example/";
  s.refresh_token = std::move(token);
  s.session_id = "sess";
  s.account_id = "acc";
  s.tag = "1234";
  s.display_name = "Ann";
  s.refresh_expires_at = 1'900'000'000;
  return s;
}

// The first check relies on the fixture's environment leading to default_session_path; a relative
// XDG_CONFIG_HOME and an empty override are both ignored, while a non-empty override is used
// verbatim, even when relative and starting with a space.
TEST_F(SessionFileTest, Location) {
  EXPECT_EQ(session_file_path().value(), default_session_path());
  ::setenv("XDG_CONFIG_HOME", "relative/config", 1);
  EXPECT_EQ(session_file_path().value(), default_session_path());
  ::setenv("XDG_CONFIG_HOME", (root_ / "xdg").c_str(), 1);
  EXPECT_EQ(session_file_path().value(), root_ / "xdg" / "tarnwick" / "session.json");
  ::setenv("TW_LAUNCHER_SESSION_FILE", "", 1);
  EXPECT_EQ(session_file_path().value(), root_ / "xdg" / "tarnwick" / "session.json");
  ::setenv("TW_LAUNCHER_SESSION_FILE", " rel/s.json", 1);
  EXPECT_EQ(session_file_path().value(), std::filesystem::path(" rel/s.json"));
  ::unsetenv("TW_LAUNCHER_SESSION_FILE");
  ::unsetenv("XDG_CONFIG_HOME");
  // An empty HOME falls back on the user database.
  ::setenv("HOME", "", 1);
  auto from_database = session_file_path();
  ASSERT_TRUE(from_database) << from_database.error();
  EXPECT_EQ(from_database->filename(), "session.json");
  EXPECT_EQ(from_database->parent_path().parent_path().filename(), ".config");
}

TEST(SessionLocation, HomeIsNeededEvenWithAnAbsoluteConfigFolder) {
  // An absolute config folder still needs a home folder, a relative one is ignored in favour of
  // home/.config, and an explicit file path needs neither.
  auto none = locate_session_file({std::nullopt, "", "/abs/config", std::nullopt});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "No home folder found for the sign-in file.");
  EXPECT_EQ(locate_session_file({std::nullopt, "", "/abs/config", "/users/ann"}).value(),
            std::filesystem::path("/abs/config/tarnwick/session.json"));
  EXPECT_EQ(locate_session_file({std::nullopt, "", "cfg", "/users/ann"}).value(),
            std::filesystem::path("/users/ann/.config/tarnwick/session.json"));
  EXPECT_EQ(locate_session_file({"x.json", std::nullopt, std::nullopt, std::nullopt}).value(),
            std::filesystem::path("x.json"));
}

// Two-space indent, version first, fixed key order and no trailing newline; the ticket key is left
// out while there is no ticket.
TEST_F(SessionFileTest, WrittenFormIsExact) {
  auto path = default_session_path();
  ASSERT_TRUE(write_session_file(path, sample()));
  EXPECT_EQ(read_text(path),
            "{\n  \"version\": 1,\n  \"api_base_url\": \"https://api.example/\",\n"
            "  \"refresh_token\": \"rt-1\",\n  \"session_id\": \"sess\",\n"
            "  \"account_id\": \"acc\",\n  \"tag\": \"1234\",\n  \"display_name\": \"Ann\",\n"
            "  \"refresh_expires_at\": 1900000000\n}");
  SessionFile with_ticket = sample();
  // An empty signature and a negative expiry are written as given and read back equal to what was
  // written.
  with_ticket.ticket = StoredTicket{"AQI=", "", "k1", -5};
  ASSERT_TRUE(write_session_file(path, with_ticket));
  std::string text = read_text(path);
  EXPECT_NE(text.find("  \"refresh_expires_at\": 1900000000,\n  \"ticket\": {\n"
                      "    \"ticket\": \"AQI=\",\n    \"signature\": \"\",\n"
                      "    \"key_id\": \"k1\",\n    \"expires_at\": -5\n  }\n}"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.back(), '}');
  EXPECT_EQ(load_session_file(path).value(), with_ticket);
}

TEST_F(SessionFileTest, RefreshTokenIsNeverReadableByOthers) {
  ::umask(0);
  auto path = default_session_path();
  ASSERT_TRUE(write_session_file(path, sample()));
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(mode_of(path.parent_path()), 0700u);  // the folder the launcher made
  EXPECT_EQ(mode_of(path.parent_path().parent_path()), 0700u);

  // A stale temporary file with a wide mode, and a link planted at the temporary name.
  auto temporary = path.parent_path() / "session.json.tmp";
  // A stale, longer temporary file with mode 0666 must pass neither its mode nor its leftover
  // bytes into the new file.
  write_text(temporary, std::string(5000, 'x'));
  ::chmod(temporary.c_str(), 0666);
  ASSERT_TRUE(write_session_file(path, sample("rt-2")));
  EXPECT_EQ(mode_of(path), 0600u);
  auto victim = root_ / "victim";
  write_text(victim, "keep me");
  std::filesystem::create_symlink(victim, temporary);
  // The write must not follow the link at the temporary name: its target keeps its text and the
  // new token lands in the session file.
  ASSERT_TRUE(write_session_file(path, sample("rt-3")));
  EXPECT_EQ(read_text(victim), "keep me");
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(load_session_file(path).value()->refresh_token, "rt-3");
  // An existing file with a wide mode ends at 0600 too.
  ::chmod(path.c_str(), 0644);
  ASSERT_TRUE(write_session_file(path, sample("rt-4")));
  EXPECT_EQ(mode_of(path), 0600u);
  ::umask(022);
}

TEST_F(SessionFileTest, ExistingFoldersKeepTheirMode) {
  ::umask(022);
  auto dir = root_ / "shared";
  std::filesystem::create_directories(dir);
  ::chmod(dir.c_str(), 0755);
  ASSERT_TRUE(write_session_file(dir / "session.json", sample()));
  // Only folders the writer creates get 0700; an existing folder keeps its mode while the file
  // still gets 0600.
  EXPECT_EQ(mode_of(dir), 0755u);
  EXPECT_EQ(mode_of(dir / "session.json"), 0600u);
}

// present says whether the load yields a session; every case must load without an error either
// way.
struct FileCase {
  const char* what;
  std::string text;
  bool present;
};

TEST_F(SessionFileTest, ReaderAcceptsOnlyTheWrittenShape) {
  const std::string body =
      R"("api_base_url":"b","refresh_token":"t","session_id":"s","account_id":"a","tag":"g","display_name":"d","refresh_expires_at":5)";
  const std::string ticket = R"({"ticket":"AQI=","signature":"","key_id":"k","expires_at":7})";
  // Key order and unknown keys don't matter and a null ticket means none, but version must be the
  // integer 1 and refresh_expires_at must fit a signed 64-bit value, 9223372036854775808 being one
  // past it; a duplicate key, trailing comma, trailing value or invalid UTF-8 rejects the whole
  // file.
  std::vector<FileCase> cases = {
      {"valid", "{\"version\":1," + body + "}", true},
      {"white space around", " \n\t{\"version\":1," + body + "}\n\n", true},
      {"keys in another order plus extra keys",
       "{" + body + ",\"extra\":[1],\"version\":1,\"ticket\":null}", true},
      {"ticket object", "{\"version\":1," + body + ",\"ticket\":" + ticket + "}", true},
      {"ticket with an extra key",
       "{\"version\":1," + body +
           R"(,"ticket":{"x":1,"ticket":"","signature":"","key_id":"","expires_at":0}})",
       true},
      {"version 2", "{\"version\":2," + body + "}", false},
      {"version 0", "{\"version\":0," + body + "}", false},
      {"version as text", "{\"version\":\"1\"," + body + "}", false},
      {"version as a fraction", "{\"version\":1.0," + body + "}", false},
      {"version negative", "{\"version\":-1," + body + "}", false},
      {"missing refresh_expires_at",
       R"({"version":1,"api_base_url":"b","refresh_token":"t","session_id":"s","account_id":"a","tag":"g","display_name":"d"})",
       false},
      {"refresh_expires_at too large",
       "{\"version\":1," + body.substr(0, body.size() - 1) + "9223372036854775808}", false},
      {"tag as null", "{\"version\":1," + body + ",\"tag\":null}", false},
      {"trailing comma", "{\"version\":1," + body + ",}", false},
      {"key twice", "{\"version\":1,\"version\":1," + body + "}", false},
      {"something after the value", "{\"version\":1," + body + "} {}", false},
      {"ticket without expires_at",
       "{\"version\":1," + body + R"(,"ticket":{"ticket":"","signature":"","key_id":""}})", false},
      {"ticket as text", "{\"version\":1," + body + ",\"ticket\":\"x\"}", false},
      {"an array", "[]", false},
      {"empty file", "", false},
      {"not UTF-8", "{\"version\":1," + body + ",\"x\":\"\xff\"}", false},
  };
  auto path = root_ / "s.json";
  for (const auto& c : cases) {
    write_text(path, c.text);
    auto loaded = load_session_file(path);
    // Malformed content is not an error: the result holds an empty optional.
    ASSERT_TRUE(loaded) << c.what << ": " << loaded.error();
    EXPECT_EQ(loaded->has_value(), c.present) << c.what;
  }
  write_text(path, "{\"version\":1," + body + "}");
  EXPECT_FALSE(load_session_file(path).value()->ticket);
  // A missing file also loads as no session, whereas a directory is an error carrying the system
  // message.
  EXPECT_FALSE(load_session_file(root_ / "missing.json").value());
  std::filesystem::create_directories(root_ / "folder.json");
  auto folder = load_session_file(root_ / "folder.json");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "Is a directory");
}

TEST_F(SessionFileTest, SpecialFilesAreRefusedAtOnce) {
  // Each special file is refused before any reading: a symbolic link, here to an endless device, a
  // FIFO that would block, and a file one byte over 1 << 20 = 1048576 bytes.
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> plant;
    const char* error;
  } cases[] = {
      {"zero.json", [](const auto& at) { std::filesystem::create_symlink("/dev/zero", at); },
       "Is a symbolic link"},
      {"fifo.json", [](const auto& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
       "Not a regular file"},
      {"huge.json", [](const auto& at) { write_text(at, std::string((1 << 20) + 1, ' ')); },
       "Larger than 1048576 bytes"},
  };
  for (const auto& c : cases) {
    c.plant(root_ / c.name);
    auto loaded = load_session_file(root_ / c.name);
    ASSERT_FALSE(loaded) << c.name;
    EXPECT_EQ(loaded.error(), c.error) << c.name;
  }
}

TEST_F(SessionFileTest, DeleteAndConditionalChanges) {
  auto path = default_session_path();
  // Deleting a missing file counts as success.
  EXPECT_TRUE(delete_session_file(path));  // nothing there
  ASSERT_TRUE(write_session_file(path, sample("old")));
  // A rewrite for a sign-in the file no longer holds does nothing.
  EXPECT_FALSE(rewrite_session_file_if_current(path, sample("other"), "stale").value());
  EXPECT_EQ(load_session_file(path).value()->refresh_token, "old");
  SessionFile renamed = sample("old");
  renamed.display_name = "Bea";
  EXPECT_TRUE(rewrite_session_file_if_current(path, renamed, "old").value());
  EXPECT_EQ(load_session_file(path).value()->display_name, "Bea");
  EXPECT_FALSE(delete_session_file_if_current(path, "stale").value());
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_TRUE(delete_session_file_if_current(path, "old").value());
  EXPECT_FALSE(std::filesystem::exists(path));
  // After a sign-out nothing brings the file back.
  EXPECT_FALSE(rewrite_session_file_if_current(path, renamed, "old").value());
  EXPECT_FALSE(std::filesystem::exists(path));
  std::filesystem::create_directories(path);
  std::filesystem::create_directories(path / "inside");
  // A directory at the path makes the delete fail instead of removing it.
  EXPECT_FALSE(delete_session_file(path));
}

TEST_F(SessionFileTest, RecordsFromTheApi) {
  SignedJoinTicket signed_ticket{testing::join_ticket_bytes(1'800'000'000, {"full_game"}), "",
                                 "k9"};
  // Ticket and signature are base64-encoded and expires_at is read from the ticket bytes; bytes
  // that don't parse as a ticket still encode, with expires_at 0.
  StoredTicket stored = stored_ticket_from_signed(signed_ticket);
  EXPECT_EQ(stored.expires_at, 1'800'000'000);
  EXPECT_EQ(stored.signature, "");
  EXPECT_EQ(stored.key_id, "k9");
  EXPECT_EQ(base64_decode(stored.ticket), signed_ticket.ticket);
  StoredTicket garbage = stored_ticket_from_signed({std::string("\xff\xfe", 2), "\x01", "k"});
  EXPECT_EQ(garbage.expires_at, 0);
  EXPECT_EQ(garbage.ticket, "//4=");
  EXPECT_EQ(garbage.signature, "AQ==");

  Session session;
  session.refresh_token = "rt";
  session.session_id = "sid";
  auto bare = session_from_sign_in("https://api/", session);
  // Without an account the identity fields stay empty, the expiry 0 and the ticket absent, while
  // version is 1.
  EXPECT_EQ(bare, (SessionFile{1, "https://api/", "rt", "sid", "", "", "", 0, std::nullopt}));
  session.account = Account{};
  session.account->account_id = "a";
  session.account->tag = "t";
  session.account->display_name = "d";
  // Only the 77 reaches refresh_expires_at.
  session.refresh_expires_at = Timestamp{77, 1};
  session.join_ticket = signed_ticket;
  auto full = session_from_sign_in("b", session);
  EXPECT_EQ(full, (SessionFile{1, "b", "rt", "sid", "a", "t", "d", 77, stored}));
}

// Encoding pads to a multiple of four; decoding refuses missing or extra padding, non-zero padding
// bits as in "Zh==", padding mid-text, the URL-safe alphabet and spaces.
TEST(Base64, StrictPaddedForm) {
  EXPECT_EQ(base64_encode(""), "");
  EXPECT_EQ(base64_encode("f"), "Zg==");
  EXPECT_EQ(base64_encode("fo"), "Zm8=");
  EXPECT_EQ(base64_encode("foo"), "Zm9v");
  EXPECT_EQ(base64_encode("\xfb\xff"), "+/8=");
  EXPECT_EQ(base64_decode("Zm9vYg=="), "foob");
  EXPECT_EQ(base64_decode(""), "");
  for (const char* bad : {"Zg", "Zg=", "Zh==", "Z===", "Zm9v=", "Zg==Zg==", "-_8=", "Zm 9", "=Zg="})
    EXPECT_FALSE(base64_decode(bad)) << bad;
}

}  // namespace
}  // namespace tw

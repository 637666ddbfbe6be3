/*
 * Sets up each account test in its own folder under /tmp, with HOME pointed at a "home" folder
 * inside it, and removes that folder afterwards. PeerAccountTest adds one AccountPeer for the
 * whole test suite, resets it before each test, and builds an AppState whose API client uses the
 * peer's base URL. kept_log installs KeptLog as the process logger once; tests call take() to
 * drain the lines logged so far. Its SetUp runs AccountTest::SetUp first, so home_ is set before
 * default_session_path is read.
 */
#pragma once
// What the account tests share: a private temporary home, the environment pointed at it, a
// logger that keeps the lines, an AppState on the test peer, and a responder that keeps answers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/log.h"
#include "client/api_client.h"
#include "client/wire.h"
#include "peers/account_peer.h"
#include "shell/shell.h"
#include "state/app_state.h"

namespace tw::testing {

class KeptLog : public log::Logger {
 public:
  bool enabled(log::Level, std::string_view) const override { return true; }
  // Each line is formatted as "LEVEL target: message"; any level other than Error or Warn is
  // written as INFO. The mutex guards lines_, because tests run account_status on a second thread
  // while the test thread drains the log.
  void log(log::Level level, std::string_view target, std::string_view message) override {
    std::lock_guard lock(mutex_);
    const char* name = level == log::Level::Error  ? "ERROR"
                       : level == log::Level::Warn ? "WARN"
                                                   : "INFO";
    lines_.push_back(std::string(name) + " " + std::string(target) + ": " + std::string(message));
  }
  void flush() override {}
  // Returns the lines collected so far and leaves the list empty, so each test or loop case checks
  // only its own lines.
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(lines_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// The process's one logger, installed on first use.
inline KeptLog& kept_log() {
  // A function-local static is initialised once, even when threads race to it. log::install takes
  // ownership, and the raw pointer is kept so tests can read the lines back.
  static KeptLog* kept = [] {
    auto logger = std::make_unique<KeptLog>();
    KeptLog* raw = logger.get();
    log::install(std::move(logger), log::Level::Info);
    return raw;
  }();
  return *kept;
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
  // Missing parent folders are created first, so a test can write the session file before anything
  // else has made ~/.config/tarnwick.
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// lstat reads a symlink's own mode. The mask 07777 keeps the permission, setuid, setgid and sticky
// bits and drops the file-type bits. A failed call is a non-fatal expectation, and the zeroed
// struct then yields 0.
inline mode_t mode_of(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// The encoded JoinTicket of the tests.
inline std::string join_ticket_bytes(std::int64_t expires_at,
                                     std::vector<std::string> entitlements) {
  wire::Writer timestamp;
  // expires_at is cast to unsigned, so a negative time would be written as its two's-complement
  // varint.
  timestamp.varint_field(1, static_cast<std::uint64_t>(expires_at));
  wire::Writer w;
  w.bytes_field(3, "tag");
  w.bytes_field(6, timestamp.take());
  for (const auto& e : entitlements) w.bytes_field(9, e);
  return w.take();
}

// A temporary home with HOME, XDG_CONFIG_HOME and TW_LAUNCHER_SESSION_FILE cleared or set.
class AccountTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kept_log().take();
    // mkdtemp rewrites the trailing XXXXXX in place, so the pattern must be a writable array. A
    // null result stops the test before any path is used.
    char pattern[] = "/tmp/tw-account-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    home_ = root_ / "home";
    std::filesystem::create_directories(home_);
    ::setenv("HOME", home_.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("TW_LAUNCHER_SESSION_FILE");
  }
  void TearDown() override {
    std::error_code ec;
    // The owner's permissions are added back to root_ first, so a test that made the folder
    // unreadable cannot block the cleanup. The error_code overloads keep failures from throwing in
    // TearDown.
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(root_, ec);
  }
  std::filesystem::path default_session_path() const {
    return home_ / ".config" / "tarnwick" / "session.json";
  }

  std::filesystem::path root_;
  std::filesystem::path home_;
};

// Keeps the one answer of a command.
class KeptAnswer : public shell::CommandRequest::Responder {
 public:
  void resolve(Json value) override {
    resolved = std::move(value);
    ++answers;
  }
  void reject(std::string error) override {
    rejected = std::move(error);
    ++answers;
  }
  // Never yields a channel, so a command that needs a channel argument gets none through this
  // responder.
  std::optional<shell::Channel> channel(const Json&) override { return std::nullopt; }
  std::optional<Json> resolved;
  std::optional<std::string> rejected;
  // Counts resolves and rejects together, so a test can check for exactly one answer.
  int answers = 0;
};

inline std::unique_ptr<AppState> app_state_for(const std::string& api_base) {
  auto st = std::make_unique<AppState>();
  HttpSettings settings = launcher_http_settings();
  // The two-second read limit is longer than the 400 ms delays the tests script, and it makes a
  // peer that never answers fail the test instead of hanging it.
  settings.read_timeout = std::chrono::seconds(2);
  st->http = HttpClient::create(settings).value();
  st->api = std::make_shared<const ApiClient>(ApiClient::create(st->http, api_base).value());
  st->api_base = api_base;
  return st;
}

// An AccountTest with the Connect peer (one per test binary, reset before each test) and an
// AppState on it.
class PeerAccountTest : public AccountTest {
 protected:
  // A single peer serves every test in the binary; the per-test reset in SetUp clears its scripts
  // and recorded requests.
  static void SetUpTestSuite() { peer_ = new AccountPeer(); }
  static void TearDownTestSuite() {
    delete peer_;
    peer_ = nullptr;
  }
  void SetUp() override {
    AccountTest::SetUp();
    peer_->reset();
    st_ = app_state_for(peer_->base_url());
    path_ = default_session_path();
  }

  static inline AccountPeer* peer_ = nullptr;
  std::unique_ptr<AppState> st_;
  std::filesystem::path path_;
};

}  // namespace tw::testing

// The account panel end to end in the launcher window: the player signs in through the browser
// and signs out again, or cancels a sign-in while it waits. The account API is the scripted
// Connect peer; the browser is a desktop handler for https links in the test's own home that
// records the address it was given, and the test itself plays the browser's return to the
// launcher's loopback port.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "e2e/launcher_test.h"
#include "peers/account_peer.h"
#include "support/http_test_server.h"

namespace tw::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::AccountPeer;

// The account panel above the game panel (the layout is fixed; below 100,000 pixels the OCR
// enlarges three times, which the panel's small texts need).
constexpr Region kAccount{44, 160, 872, 114};
constexpr Region kAccountButtons{600, 176, 316, 70};
constexpr const char* kSignInPage = "https://accounts.tarnwick.test/browser?request=req-e2e";

// A connection to the loopback port, or -1 when nothing accepts there.
int connect_loopback(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  timeval limit{20, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// What a browser gets for this GET on the loopback port, read to the end of the connection.
std::string browser_get(std::uint16_t port, const std::string& target) {
  int fd = connect_loopback(port);
  if (fd < 0) return "(connection refused)";
  const std::string request = fmt::format(
      "GET {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nUser-Agent: Mozilla/5.0\r\n"
      "Accept: text/html\r\nConnection: keep-alive\r\n\r\n",
      target, port);
  std::string answer;
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
      static_cast<ssize_t>(request.size())) {
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, n);
  }
  ::close(fd);
  return answer;
}

bool accepts(std::uint16_t port) {
  int fd = connect_loopback(port);
  if (fd >= 0) ::close(fd);
  return fd >= 0;
}

void write_text(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

class AccountFromThePage : public LauncherTest {
 protected:
  void SetUp() override {
    LauncherTest::SetUp();
    install_test_browser();
  }

  // The desktop's browser in the private home: a desktop entry, the default for http and https
  // links, whose program appends each address it is given to a file.
  void install_test_browser() {
    const fs::path program = dir / "browser" / "open-link";
    write_text(program, fmt::format("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '{}'\n", opened.string()));
    fs::permissions(program, fs::perms::owner_all);
    write_text(
        data_home() / "applications" / "tw-test-browser.desktop",
        fmt::format("[Desktop Entry]\nType=Application\nName=Test browser\n"
                    "Exec=\"{}\" %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n"
                    "NoDisplay=true\n",
                    program.string()));
    write_text(config_home() / "mimeapps.list",
               "[Default Applications]\nx-scheme-handler/http=tw-test-browser.desktop\n"
               "x-scheme-handler/https=tw-test-browser.desktop\n");
  }

  void start() {
    ASSERT_NO_FATAL_FAILURE(start_launcher(downloads.url(""), peer.base_url()));
    expect_shows(kAccount, {"Not signed in", "Sign in to play online"}, 30s);
    window->screenshot(artifacts / "01-signed-out.png");
  }

  // Clicks the right-most word of that label in the panel (the account buttons sit at the
  // right), or a point this far left of the word's start.
  void press(Region region, const std::string& word, int left_of = 0) {
    auto box = window->locate(region, word, 10s);
    ASSERT_TRUE(box) << "no \"" << word << "\" on the page";
    const int x = left_of ? box->x - left_of : box->x + box->width / 2;
    ASSERT_TRUE(window->click(x, box->y + box->height / 2));
    ASSERT_TRUE(window->park_pointer());
  }

  // Presses "Sign in" and waits until the browser was given the sign-in page; answers the
  // loopback port that the launcher told the account API.
  std::uint16_t sign_in_until_waiting() {
    // OCR does not read the dark label on the gold "Sign in" button: it sits left of "Create
    // account", 10 apart, with 16 of padding inside each.
    press(kAccount, "Create", 46);
    auto seen = poll([&] { return test::read_file(opened); },
                     [](const std::string& s) { return !s.empty(); }, 15s);
    EXPECT_EQ(seen, std::string(kSignInPage) + "\n") << "the browser was not opened once";
    if (seen.empty()) return 0;
    expect_shows(kAccount, {"Finish in your browser", "Open the page again", "Cancel"}, 15s);
    window->screenshot(artifacts / "02-waiting.png");
    for (const auto& call : peer.requests()) {
      if (call["method"] != "StartBrowserSignIn") continue;
      EXPECT_EQ(call["request"]["clientName"], "Launcher on Linux");
      EXPECT_FALSE(call["request"].contains("intent") && call["request"]["intent"] != 1);
      EXPECT_EQ(call["request"]["codeChallenge"].get<std::string>().size(), 43u);
      return call["request"]["loopbackPort"].get<std::uint16_t>();
    }
    ADD_FAILURE() << "StartBrowserSignIn was not called";
    return 0;
  }

  void script_sign_in_start() {
    peer.script(
        "StartBrowserSignIn",
        Json::array({AccountPeer::message({{"requestId", "req-e2e"}, {"url", kSignInPage}})}));
  }

  fs::path session_file() const { return config_home() / "tarnwick" / "session.json"; }

  AccountPeer peer;
  test::HttpTestServer downloads;  // publishes nothing: the game panel only reports it offline
  const fs::path opened = dir / "browser" / "opened.txt";
};

TEST_F(AccountFromThePage, SignsInThroughTheBrowserAndSignsOut) {
  script_sign_in_start();
  peer.script(
      "FinishBrowserSignIn",
      Json::array({AccountPeer::message({{"session",
                                          {{"refreshToken", "rt-e2e"},
                                           {"sessionId", "s-e2e"},
                                           {"refreshExpiresAt", {{"seconds", "1900000000"}}},
                                           {"account",
                                            {{"accountId", "a-e2e"},
                                             {"displayName", "Ada"},
                                             {"tag", "0042"},
                                             {"invitationCode", "TARN4821"},
                                             {"entitlements", {"early_access"}}}}}},
                                         {"newAccount", false}})}));
  peer.script("SignOut", Json::array({AccountPeer::message(Json::object())}));
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_FALSE(HasFailure());
  EXPECT_FALSE(fs::exists(session_file()));

  const std::uint16_t port = sign_in_until_waiting();
  ASSERT_NE(port, 0);
  ASSERT_FALSE(HasFailure());

  // The account site sends the browser back with the one-time code.
  const std::string page = browser_get(port, "/done?code=e2e-code-1&state=req-e2e");
  EXPECT_EQ(page.substr(0, 17), "HTTP/1.1 200 OK\r\n") << page;
  EXPECT_NE(page.find("You are signed in to the Tarnwick launcher"), std::string::npos) << page;

  expect_shows(kAccount,
               {"Ada", "0042", "Early access", "Invitation code", "TARN4821", "Copy link",
                "Signed in as Ada"},
               20s);
  expect_shows(kAccountButtons, {"Manage account", "Sign out"}, 5s);
  window->screenshot(artifacts / "03-signed-in.png");
  Json finish;
  for (const auto& call : peer.requests())
    if (call["method"] == "FinishBrowserSignIn") finish = call["request"];
  EXPECT_EQ(finish.value("code", ""), "e2e-code-1");
  EXPECT_EQ(finish.value("codeVerifier", "").size(), 43u);

  // The saved sign-in is the player's alone.
  struct stat info {};
  ASSERT_EQ(::stat(session_file().c_str(), &info), 0) << "session.json was not written";
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_NE(test::read_file(session_file()).find("rt-e2e"), std::string::npos);
  // The attempt has ended: its port no longer takes returns.
  EXPECT_FALSE(accepts(port));
  ASSERT_FALSE(HasFailure());

  // "Copy link" reaches the web view's clipboard, or its fallback: a failed copy would leave the
  // link in the notice line ("Copy this link: …"), which stays.
  ASSERT_NO_FATAL_FAILURE(press(kAccount, "Copy"));
  window->screenshot(artifacts / "04-copied.png");
  EXPECT_FALSE(window->wait_for(kAccount, {"Copy this link"}, 3s));

  ASSERT_NO_FATAL_FAILURE(press(kAccountButtons, "Sign"));  // "Sign out", right of "Manage account"
  expect_shows(kAccount, {"Not signed in", "Signed out."}, 20s);
  window->screenshot(artifacts / "05-signed-out-again.png");
  EXPECT_FALSE(fs::exists(session_file()));
  Json sign_out;
  for (const auto& call : peer.requests())
    if (call["method"] == "SignOut") sign_out = call;
  ASSERT_FALSE(sign_out.is_null()) << "SignOut was not called";
  EXPECT_EQ(sign_out["headers"].value("authorization", ""), "Bearer rt-e2e");
}

TEST_F(AccountFromThePage, CancelWhileWaitingReturnsToSignedOut) {
  script_sign_in_start();
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_FALSE(HasFailure());
  const std::uint16_t port = sign_in_until_waiting();
  ASSERT_NE(port, 0);
  ASSERT_FALSE(HasFailure());

  ASSERT_NO_FATAL_FAILURE(press(kAccount, "Cancel"));
  expect_shows(kAccount, {"Not signed in", "Sign-in cancelled."}, 20s);
  window->screenshot(artifacts / "03-cancelled.png");
  // The port closed with the attempt: a late return from the browser reaches nothing.
  EXPECT_FALSE(poll([&] { return accepts(port); }, [](bool open) { return !open; }, 5s));
  EXPECT_FALSE(fs::exists(session_file()));
  for (const auto& call : peer.requests()) EXPECT_NE(call["method"], "FinishBrowserSignIn");
}

}  // namespace
}  // namespace tw::e2e

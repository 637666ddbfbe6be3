// On the smallest run time (one worker, one blocking thread), an install that holds its thread
// for its whole download leaves the sign-in and the account status free to answer: commands go
// through the launcher's own dispatch, the install's download waits on a local server until the
// test lets it go, the account server is the Connect peer.
#include <condition_variable>
#include <future>
#include <mutex>

#include "account/account_fixture.h"
#include "account/loopback_server.h"
#include "account/loopback_socket.h"
#include "app/commands.h"
#include "commands/fake_app.h"
#include "support/http_test_server.h"

namespace tw {
namespace {

using testing::AccountPeer;
using testing::browser_return;
using testing::RawConnection;

// Keeps the answer of a command that takes a channel; the channel's messages are dropped.
class ChannelResponder : public shell::CommandRequest::Responder {
 public:
  struct Dropped : shell::Channel::Sink {
    void send(const Json&) override {}
  };
  void resolve(Json) override { answered_.set_value(); }
  void reject(std::string error) override {
    rejected = std::move(error);
    answered_.set_value();
  }
  std::optional<shell::Channel> channel(const Json&) override {
    return shell::Channel(std::make_shared<Dropped>());
  }
  std::future<void> answered() { return answered_.get_future(); }
  std::string rejected;  // read once answered

 private:
  std::promise<void> answered_;
};

// A download that holds its connection until released (or for half a minute at most).
class HeldDownload {
 public:
  test::TestReply serve() {
    std::unique_lock lock(mutex_);
    started_ = true;
    changed_.notify_all();
    changed_.wait_for(lock, std::chrono::seconds(30), [&] { return released_; });
    return test::TestReply::error(404);
  }
  bool wait_started() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return started_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool started_ = false;
  bool released_ = false;
};

class BesideInstallTest : public testing::PeerAccountTest {
 protected:
  void SetUp() override {
    PeerAccountTest::SetUp();
    st_->runtime = std::make_shared<Runtime>(1, 1);
    // The install's own client waits as long as the launcher's does; the account client keeps
    // the fixture's short limit.
    st_->http = HttpClient::create(launcher_http_settings()).value();
    st_->data_dir = root_ / "data";
    std::filesystem::create_directories(st_->data_dir);
    st_->platform = "linux-x86_64";
    st_->manifest_url = server_.url("/game-version.json");
    const Json build = {{"url", server_.url("/game.tar.gz")},
                        {"sha256", std::string(64, '0')},
                        {"size_bytes", 1000},
                        {"minisig", "untrusted comment: x\nRWQ\n"}};
    server_.serve("/game-version.json",
                  test::TestReply::text(
                      to_compact_json(Json{{"schema_version", 1},
                                           {"version", "1.0.0"},
                                           {"platforms", {{st_->platform.value(), build}}}}),
                      200, "application/json"));
    server_.route("/game.tar.gz", [this](const test::TestRequest&) { return download_.serve(); });
    app_->manage<AppState>(st_.get());
  }
  void TearDown() override {
    download_.release();
    st_->runtime.reset();
    st_.reset();
    AccountTest::TearDown();
  }
  std::optional<test::RecordingResponder::Answer> run(const std::string& name, Json args) {
    auto responder = std::make_shared<test::RecordingResponder>();
    EXPECT_TRUE(dispatch_command(shell::CommandRequest(name, std::move(args), responder, app_)));
    return responder->wait();
  }

  test::HttpTestServer server_;
  HeldDownload download_;
  std::shared_ptr<test::FakeApp> app_ = std::make_shared<test::FakeApp>();
};

TEST_F(BesideInstallTest, SignInAndAccountStatusAnswerWhileAnInstallDownloads) {
  auto install = std::make_shared<ChannelResponder>();
  auto install_answered = install->answered();
  ASSERT_TRUE(dispatch_command(
      shell::CommandRequest("install_game", Json{{"onProgress", 1}}, install, app_)));
  ASSERT_TRUE(download_.wait_started()) << install->rejected;

  peer_->script("StartBrowserSignIn",
                Json::array({AccountPeer::message(
                    {{"requestId", "r1"}, {"url", "http://127.0.0.1:9/sign-in"}})}));
  peer_->script("FinishBrowserSignIn",
                Json::array({AccountPeer::message(
                    {{"session",
                      {{"refreshToken", "rt-new"},
                       {"sessionId", "s-new"},
                       {"account", {{"displayName", "Ann"}, {"tag", "1234"}}}}}})}));
  auto waiting = run("account_sign_in", Json{{"register", false}});
  ASSERT_TRUE(waiting && waiting->ok) << (waiting ? waiting->error : "no answer");
  EXPECT_EQ(waiting->value["state"], "waiting");
  const std::uint16_t port = [&] {
    for (const auto& r : peer_->requests())
      if (r["method"] == "StartBrowserSignIn") return r["request"].value("loopbackPort", 0);
    return 0;
  }();
  ASSERT_NE(port, 0);
  RawConnection browser(port);
  browser.send(browser_return(port, "/done?code=c1"));
  auto page = browser.read_to_end();
  ASSERT_TRUE(page);
  EXPECT_TRUE(page->ends_with(std::string(SIGNED_IN_PAGE)));

  peer_->script("GetJoinTicket", Json::array({AccountPeer::message(Json::object())}));
  peer_->script("GetMe", Json::array({AccountPeer::message(
                             {{"account", {{"displayName", "Ann"}, {"tag", "1234"}}}})}));
  auto status = run("account_status", Json::object());
  ASSERT_TRUE(status && status->ok);
  EXPECT_EQ(status->value["shownName"], "Ann#1234");

  // All of it while the install still held its thread.
  EXPECT_EQ(install_answered.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  download_.release();
  EXPECT_EQ(install_answered.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

}  // namespace
}  // namespace tw

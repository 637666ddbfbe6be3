// The install_game command as the page calls it: progress over its channel, then the answer.
#include <chrono>
#include <thread>

#include "install/install_command.h"
#include "install/install_fixture.h"

namespace tw::test {
namespace {

// Records every channel message, resolve and reject as one string in the order they happen, so a
// test can check that progress comes before the answer. The mutex is needed because one test runs
// an install on its own thread and reads the log from the main thread.
class RecordingResponder : public shell::CommandRequest::Responder {
 public:
  // Each channel the command opens writes into its owner's log, so channel messages and the final
  // answer share one ordered list.
  struct Recorder : shell::Channel::Sink {
    RecordingResponder* owner;
    void send(const Json& message) override {
      std::lock_guard lock(owner->mutex);
      owner->log.push_back("channel " + to_compact_json(message));
    }
  };
  void resolve(Json value) override {
    std::lock_guard lock(mutex);
    log.push_back("resolve " + to_compact_json(value));
  }
  void reject(std::string error) override {
    std::lock_guard lock(mutex);
    log.push_back("reject " + error);
  }
  // Only an integer id gets a channel. The "nope" id in AnswersErrorsAfterTheirProgress gets none,
  // and the test then expects a single reject and nothing else.
  std::optional<shell::Channel> channel(const Json& id) override {
    if (!id.is_number_integer()) return std::nullopt;
    auto sink = std::make_shared<Recorder>();
    sink->owner = this;
    return shell::Channel(sink);
  }
  std::mutex mutex;
  std::vector<std::string> log;
};

class InstallCommand : public InstallTest {
 protected:
  // Uses a fresh responder on each call and returns its log as it stands when install_game_command
  // returns.
  std::vector<std::string> run(Json args) {
    auto responder = std::make_shared<RecordingResponder>();
    install_game_command(shell::CommandRequest("install_game", std::move(args), responder, nullptr),
                         st);
    return responder->log;
  }
};

TEST_F(InstallCommand, SendsProgressThenTheStatus) {
  Published p;
  p.archive = client_build("cmd");
  publish(p);
  // 7 is the channel id the page passes. It is an integer, so progress is recorded.
  auto log = run(Json{{"onProgress", 7}});
  ASSERT_GE(log.size(), 5u);
  // The first message is the download at zero bytes, with total equal to the archive's size and no
  // speed yet.
  EXPECT_EQ(
      log[0],
      fmt::format(R"(channel {{"phase":"downloading","done":0,"total":{},"bytesPerSec":0.0}})",
                  p.archive.size()));
  // The message just before the answer is the finalizing phase. The answer itself is the last
  // entry.
  EXPECT_EQ(log[log.size() - 2],
            R"(channel {"phase":"finalizing","done":0,"total":0,"bytesPerSec":0.0})");
  // The answer must equal a status built afresh from st after the install, so it reflects the
  // installed state.
  const GameManifest manifest = *st.manifest.get();
  EXPECT_EQ(log.back(), "resolve " + to_compact_json(write_launcher_status(build_launcher_status(
                                         st, StatusOutcome(std::cref(manifest))))));
  EXPECT_NE(log.back().find(R"("installedVersion":"1.0.0")"), std::string::npos) << log.back();
  EXPECT_NE(log.back().find(R"("action":"play")"), std::string::npos);
  // The flag is cleared once the command ends, so a later install is not refused.
  EXPECT_FALSE(st.installing.load());
}

TEST_F(InstallCommand, AnswersErrorsAfterTheirProgress) {
  Published p;
  p.archive = client_build("cmd");
  // Signs with a newly made key rather than the one the install checks against. The download still
  // runs and sends progress up to "verifying", and then the command rejects.
  p.minisig = sign(make_signing_key(dir.path() / "k"), p.archive, dir.path() / "s");
  publish(p);
  auto log = run(Json{{"onProgress", 7}});
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[log.size() - 2],
            R"(channel {"phase":"verifying","done":0,"total":0,"bytesPerSec":0.0})");
  EXPECT_EQ(log.back(),
            "reject signature verification failed: The signature was created with a different key "
            "than the one provided");

  // With the flag set by hand, the command refuses at once without sending any progress.
  st.installing = true;
  EXPECT_EQ(run(Json{{"onProgress", 1}}),
            std::vector<std::string>{"reject An installation is already running."});
  auto bad = run(Json{{"onProgress", "nope"}});
  ASSERT_EQ(bad.size(), 1u);
  EXPECT_TRUE(bad[0].starts_with("reject ")) << bad[0];
}

// The window loads the page again when the page's process ends; the install goes on, and the
// new document follows it instead of starting another.
TEST_F(InstallCommand, APageLoadedAgainFollowsTheRunningInstallToItsEnd) {
  Published p;
  p.archive = client_build("follow");
  // The archive is served in eight pieces with 150 ms between them. For example, 800 bytes gives
  // pieces of 101, and the eighth piece holds the last 93. That keeps the download running long
  // enough for followers to join.
  auto slow = TestReply::text(p.archive, 200, "application/gzip");
  slow.piece_size = p.archive.size() / 8 + 1;
  slow.piece_pause = std::chrono::milliseconds(150);
  publish(p, slow);
  // A follow request with no install running resolves null straight away.
  EXPECT_EQ(run(Json{{"onProgress", 1}, {"follow", true}}),
            std::vector<std::string>{"resolve null"})
      << "none runs yet";

  auto first = std::make_shared<RecordingResponder>();
  // The install runs on a thread of its own because the call returns only after its answer, as
  // run() relies on.
  std::thread page([&] {
    install_game_command(
        shell::CommandRequest("install_game", Json{{"onProgress", 1}}, first, nullptr), st);
  });
  auto seen = [](RecordingResponder& r) {
    std::lock_guard lock(r.mutex);
    return r.log;
  };
  // Waits up to ten seconds for two entries, which shows the download is under way before the
  // other requests arrive.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (seen(*first).size() < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_GE(seen(*first).size(), 2u) << "the install sent no progress";
  // A request without follow is refused while an install runs.
  EXPECT_EQ(run(Json{{"onProgress", 2}}),
            std::vector<std::string>{"reject An installation is already running."});

  auto second = std::make_shared<RecordingResponder>();
  // This call returns before the install ends. The install keeps the responder and sends later
  // messages to it.
  install_game_command(
      shell::CommandRequest("install_game", Json{{"onProgress", 2}, {"follow", true}}, second,
                            nullptr),
      st);
  // A page loaded once more takes the place of the second: however often pages follow, the
  // install keeps two requests.
  auto third = std::make_shared<RecordingResponder>();
  install_game_command(
      shell::CommandRequest("install_game", Json{{"onProgress", 3}, {"follow", true}}, third,
                            nullptr),
      st);
  page.join();
  // A count of 1 means the install dropped the second follower's responder when the third took its
  // place. That follower got channel messages only and never an answer.
  EXPECT_EQ(second.use_count(), 1) << "the replaced follower's request is still held";
  for (const auto& entry : seen(*second)) EXPECT_TRUE(entry.starts_with("channel ")) << entry;
  const auto old_page = seen(*first);
  const auto new_page = seen(*third);
  ASSERT_GE(new_page.size(), 3u);
  // The new page starts with the message the old one saw last and gets every later one; each gets
  // the install's one answer.
  std::vector<std::string> old_messages(old_page.begin(), old_page.end() - 1);
  EXPECT_EQ(new_page.front(), old_messages.back());
  EXPECT_EQ(new_page.back(), old_page.back());
  EXPECT_NE(new_page.back().find(R"("installedVersion":"1.0.0")"), std::string::npos)
      << new_page.back();
  EXPECT_EQ(new_page[new_page.size() - 2],
            R"(channel {"phase":"finalizing","done":0,"total":0,"bytesPerSec":0.0})");
  std::size_t downloads = 0;
  // Followers share the one running install, so the package is fetched once.
  for (const auto& request : server.requests()) downloads += request.path == p.path;
  EXPECT_EQ(downloads, 1u);
  // Once the install has ended, a follower finds nothing running again.
  EXPECT_EQ(run(Json{{"onProgress", 3}, {"follow", true}}),
            std::vector<std::string>{"resolve null"})
      << "the install has ended";
}

}  // namespace
}  // namespace tw::test

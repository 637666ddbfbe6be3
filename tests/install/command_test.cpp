// The install_game command as the page calls it: progress over its channel, then the answer.
#include "install/install_command.h"
#include "install/install_fixture.h"

namespace tw::test {
namespace {

class RecordingResponder : public shell::CommandRequest::Responder {
 public:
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
  auto log = run(Json{{"onProgress", 7}});
  ASSERT_GE(log.size(), 5u);
  EXPECT_EQ(
      log[0],
      fmt::format(R"(channel {{"phase":"downloading","done":0,"total":{},"bytesPerSec":0.0}})",
                  p.archive.size()));
  EXPECT_EQ(log[log.size() - 2],
            R"(channel {"phase":"finalizing","done":0,"total":0,"bytesPerSec":0.0})");
  const GameManifest manifest = *st.manifest.get();
  EXPECT_EQ(log.back(), "resolve " + to_compact_json(write_launcher_status(build_launcher_status(
                                         st, StatusOutcome(std::cref(manifest))))));
  EXPECT_NE(log.back().find(R"("installedVersion":"1.0.0")"), std::string::npos) << log.back();
  EXPECT_NE(log.back().find(R"("action":"play")"), std::string::npos);
  EXPECT_FALSE(st.installing.load());
}

TEST_F(InstallCommand, AnswersErrorsAfterTheirProgress) {
  Published p;
  p.archive = client_build("cmd");
  p.minisig = sign(make_signing_key(dir.path() / "k"), p.archive, dir.path() / "s");
  publish(p);
  auto log = run(Json{{"onProgress", 7}});
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[log.size() - 2],
            R"(channel {"phase":"verifying","done":0,"total":0,"bytesPerSec":0.0})");
  EXPECT_EQ(log.back(),
            "reject signature verification failed: The signature was created with a different key "
            "than the one provided");

  st.installing = true;
  EXPECT_EQ(run(Json{{"onProgress", 1}}),
            std::vector<std::string>{"reject An installation is already running."});
  auto bad = run(Json{{"onProgress", "nope"}});
  ASSERT_EQ(bad.size(), 1u);
  EXPECT_TRUE(bad[0].starts_with("reject ")) << bad[0];
}

}  // namespace
}  // namespace tw::test

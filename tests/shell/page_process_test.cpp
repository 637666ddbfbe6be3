// The page's own process ended from outside, for real, in the real window: the page loads again
// and runs its start sequence anew, a few times within a short span, and past that the window
// is left as it is.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/app_driver.h"
#include "shell/private_session.h"
#include "support/page_process.h"

namespace tw::shell::testing {
namespace {

using namespace std::chrono_literals;

const std::string kIndex =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>fixture</title>"
    "<script type=\"module\" src=\"/start.js\"></script></head><body></body></html>";
// The start sequence: one command with a channel, whose messages and answer the page keeps.
const std::string kStart =
    "window.started = [];\n"
    "const channel = new window.__TW__.Channel((m) => window.started.push(['message', m]));\n"
    "window.__TW__.invoke('test_start', { onProgress: channel }).then(\n"
    "  (v) => window.started.push(['answer', v]),\n"
    "  (e) => window.started.push(['error', String(e)]));\n";

// Holds every start command unanswered until the test answers it.
struct StartCommands {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<CommandRequest> requests;
  std::size_t arrivals = 0;

  AppBuilder::CommandHandler handler() {
    return [this](CommandRequest request) {
      if (request.name() != "test_start") return false;
      std::lock_guard lock(mutex);
      requests.push_back(std::move(request));
      ++arrivals;
      arrived.notify_all();
      return true;
    };
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return arrivals;
  }
  bool wait_for(std::size_t n) {
    std::unique_lock lock(mutex);
    return arrived.wait_for(lock, 20s, [&] { return arrivals >= n; });
  }
  // Sends one message on the request's channel, then answers it with the same text.
  void answer(std::size_t i, const std::string& text) {
    std::unique_lock lock(mutex);
    CommandRequest request = requests.at(i);
    lock.unlock();
    if (auto channel = request.channel_arg("onProgress")) channel->send(text);
    request.resolve(text);
  }
  // Unanswered ones answer the page with the shell's error as they go.
  void drop_all() {
    std::vector<CommandRequest> gone;
    std::lock_guard lock(mutex);
    gone.swap(requests);
  }
};

Json started(App& app) {
  Json seen;
  for (auto deadline = std::chrono::steady_clock::now() + 10s;
       std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(50ms)) {
    seen = in_page(app, "return window.started;");
    if (seen.is_array() && seen.size() >= 2) break;
  }
  return seen;
}

std::size_t count_records(const std::string& level, const std::string& message) {
  std::size_t n = 0;
  for (const auto& r : PrivateSession::get().records())
    if (r.level == level && r.target == "tarnwick_shell" && r.message == message) ++n;
  return n;
}

const std::string kEnded = "the web process ended (crashed)";
const std::string kNotAgain =
    "the page is not loaded again: its web process ended 4 times within 60 s";

TEST(PageProcess, AnEndedPageProcessLoadsThePageAgainAFewTimesThenNoMore) {
  PrivateSession::get().clear_records();
  FixturePage page({{"/index.html", kIndex}, {"/start.js", kStart}});
  StartCommands commands;
  auto code = run_app(fixture_context(page, {"test_start"}), commands.handler(), [&](App& app) {
    ASSERT_TRUE(wait_for_page(app));
    ASSERT_TRUE(commands.wait_for(1));
    for (std::size_t crash = 1; crash <= 3; ++crash) {
      ASSERT_TRUE(test::end_page_process(::getpid())) << "crash " << crash;
      ASSERT_TRUE(commands.wait_for(crash + 1)) << "the start sequence did not run again";
      ASSERT_TRUE(wait_for_page(app));
      // The old document's command is answered, and its channel used, only now: none of it
      // reaches the new document (whose command and channel have the same numbers), and the
      // road to the page is not held up by what went to the ended process.
      commands.answer(crash - 1, "old");
      commands.answer(crash, "new");
      EXPECT_EQ(started(app), Json::parse(R"([["message","new"],["answer","new"]])"))
          << "crash " << crash;
    }
    // The fourth end within the span: the window is left as it is.
    ASSERT_TRUE(test::end_page_process(::getpid()));
    for (auto deadline = std::chrono::steady_clock::now() + 10s;
         count_records("ERROR", kNotAgain) == 0 && std::chrono::steady_clock::now() < deadline;)
      std::this_thread::sleep_for(50ms);
    // What the native side still sends the page goes nowhere and starts no page process.
    commands.drop_all();
    std::this_thread::sleep_for(4s);  // past the idle-memory release that follows a load
    EXPECT_EQ(commands.count(), 4u);
    EXPECT_TRUE(test::page_processes(::getpid()).empty());
    auto window = app.window("main");
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->show());
  });
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(code.value(), 0);
  EXPECT_EQ(count_records("ERROR", kEnded), 4u);
  EXPECT_EQ(count_records("ERROR", kNotAgain), 1u);
}

}  // namespace
}  // namespace tw::shell::testing

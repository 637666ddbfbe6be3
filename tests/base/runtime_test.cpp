/*
 * Covers the worker runtime, shared application state and startup helpers. block_on runs a task on
 * a worker and returns its value or rethrows its exception, while spawn runs tasks concurrently.
 * AppState starts empty, and its stored notice can be taken once. Notices serialize to compact
 * JSON with the keys in order text, tone. The self-test switch must match one argument exactly.
 */
#include "base/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "app/startup.h"
#include "base/notice.h"
#include "state/app_state.h"

namespace tw {
namespace {

TEST(Runtime, BlockOnRunsOnAWorkerAndGivesTheResult) {
  Runtime runtime(2, 2);
  const auto caller = std::this_thread::get_id();
  // The task returns its own thread id next to the value, so the test can show it ran on a thread
  // other than the caller's.
  auto [value, thread] =
      runtime.block_on([] { return std::make_pair(41 + 1, std::this_thread::get_id()); });
  EXPECT_EQ(value, 42);
  EXPECT_NE(thread, caller);
}

TEST(Runtime, OneWorkerPerCoreByDefaultAndSpawnedTasksRunConcurrently) {
  Runtime runtime;
  // hardware_concurrency may return 0 when the count is unknown, so at least one task is spawned.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  std::mutex mutex;
  std::condition_variable cv;
  unsigned arrived = 0;
  std::set<std::thread::id> threads;
  for (unsigned i = 0; i < cores; ++i) {
    runtime.spawn([&] {
      std::unique_lock lock(mutex);
      ++arrived;
      threads.insert(std::this_thread::get_id());
      cv.notify_all();
      // Every task waits for all the others: only possible with one thread per task.
      cv.wait_for(lock, std::chrono::seconds(10), [&] { return arrived == cores; });
    });
  }
  // The main thread waits on the same condition with its own ten-second limit. If fewer threads
  // than tasks ran, the waiting tasks would hold back the rest and arrived would not reach cores
  // in time.
  std::unique_lock lock(mutex);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return arrived == cores; }));
  EXPECT_EQ(threads.size(), cores);
}

TEST(Runtime, ExceptionOfABlockedOnTaskReachesTheCaller) {
  Runtime runtime(1, 1);
  EXPECT_THROW(runtime.block_on([]() -> int { throw std::runtime_error("x"); }),
               std::runtime_error);
}

TEST(AppState, StartsEmpty) {
  AppState st;
  EXPECT_FALSE(st.manifest.get().has_value());
  EXPECT_FALSE(st.pending_sign_in.with([](auto& s) { return s.has_value(); }));
  EXPECT_FALSE(st.pending_notice.get().has_value());
  EXPECT_FALSE(st.installing.load());
  EXPECT_FALSE(st.holds_data_dir_lock());
  // Exactly one of two installs started together sees the flag clear.
  EXPECT_FALSE(st.installing.exchange(true));
  EXPECT_TRUE(st.installing.exchange(true));
}

TEST(AppState, StoredNoticeIsTakenOnce) {
  AppState st;
  st.pending_notice.set(new_notice(NoticeTone::Error, "first"));
  st.pending_notice.set(new_notice(NoticeTone::Ok, "second"));
  // The second set replaces the first, and take empties the slot, so a second take finds nothing.
  auto taken = take(st.pending_notice);
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(taken->text, "second");
  EXPECT_FALSE(take(st.pending_notice).has_value());
}

TEST(Notice, JsonForm) {
  EXPECT_EQ(to_compact_json(write_notice(new_notice(NoticeTone::Info, "a \"b\""))),
            R"({"text":"a \"b\"","tone":"info"})");
  EXPECT_EQ(to_compact_json(write_notice(new_notice(NoticeTone::Ok, "ok"))),
            R"({"text":"ok","tone":"ok"})");
  EXPECT_EQ(to_compact_json(write_notice(new_notice(NoticeTone::Error, "e"))),
            R"({"text":"e","tone":"error"})");
}

TEST(Startup, SelfTestSwitch) {
  struct Case {
    std::vector<std::string> args;
    bool self_test;
  } cases[] = {
      {{"/usr/bin/TarnwickLauncher"}, false},
      {{"/usr/bin/TarnwickLauncher", "--self-test"}, true},
      {{"/usr/bin/TarnwickLauncher", "tarnwick://account", "--self-test"}, true},
      {{"/usr/bin/TarnwickLauncher", "--self-test", "tarnwick://account"}, true},
      {{"--self-test"}, true},  // the program's own name counts
      {{"/usr/bin/TarnwickLauncher", "--self-test=1"}, false},
      {{"/usr/bin/TarnwickLauncher", "--SELF-TEST"}, false},
      {{"/usr/bin/TarnwickLauncher", " --self-test"}, false},
      {{"/usr/bin/TarnwickLauncher", "--self-test\xff"}, false},
  };
  // Only an argument equal to --self-test counts, in any position including the first. A value
  // suffix, other letter case, a leading space or an extra byte does not match.
  for (const auto& c : cases) EXPECT_EQ(has_self_test_switch(c.args), c.self_test);
}

TEST(Startup, ContextIsBuiltOnAThreadWithTheLargeStack) {
  // The built context must carry the configured identifier and at least one page file.
  auto context = create_context_on_thread();
  EXPECT_EQ(context.config.identifier, "com.tarnwick.launcher");
  EXPECT_FALSE(context.page.files.empty());
}

}  // namespace
}  // namespace tw

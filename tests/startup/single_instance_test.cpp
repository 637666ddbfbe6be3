// The single-instance service on a private session bus of its own (GTestDBus).
#include "shell/single_instance.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "support/private_bus.h"

namespace tw::shell {
namespace {

// The same name the launcher claims, so these tests compete for it the way a real second start
// would.
constexpr const char* kIdentity = "com.tarnwick.launcher";

// Collects each handed-over start together with the thread it arrived on. Delivery comes from
// another thread, so every field is guarded by mutex.
struct Received {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::pair<std::vector<std::string>, std::string>> starts;
  std::vector<std::thread::id> threads;

  SingleInstance::SecondStart callback() {
    return [this](std::vector<std::string> args, std::string cwd) {
      std::lock_guard lock(mutex);
      starts.emplace_back(std::move(args), std::move(cwd));
      threads.push_back(std::this_thread::get_id());
      cv.notify_all();
    };
  }
  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex);
    // True once count starts have arrived, false after 10 seconds without them.
    return cv.wait_for(lock, std::chrono::seconds(10), [&] { return starts.size() >= count; });
  }
};

// Records a failed claim and returns null, so the caller's ASSERT_TRUE stops the test.
std::unique_ptr<SingleInstance> claim(const std::vector<std::string>& args, const std::string& cwd,
                                      SingleInstance::Role& role) {
  auto claimed = SingleInstance::claim(kIdentity, args, cwd, role);
  EXPECT_TRUE(claimed.ok()) << (claimed.ok() ? "" : claimed.error());
  return claimed.ok() ? std::move(claimed.value()) : nullptr;
}

TEST(SingleInstance, SecondStartHandsItsArgumentsAndFolderToTheFirst) {
  SingleInstance::Role role{};
  auto first = claim({"/usr/bin/TarnwickLauncher"}, "/", role);
  ASSERT_TRUE(first);
  EXPECT_EQ(role, SingleInstance::Role::Primary);
  Received received;
  first->on_second_start(received.callback());

  SingleInstance::Role second_role{};
  const std::vector<std::string> args = {"/usr/bin/TarnwickLauncher", "tarnwick://account",
                                         "with space", "bytes\xff\xfe"};
  auto second = claim(args, "/home/player/work dir", second_role);
  ASSERT_TRUE(second);
  EXPECT_EQ(second_role, SingleInstance::Role::HandedOver);
  ASSERT_TRUE(received.wait_for(1));
  EXPECT_EQ(received.starts[0].first, args);
  EXPECT_EQ(received.starts[0].second, "/home/player/work dir");
  EXPECT_NE(received.threads[0], std::this_thread::get_id());  // the service's own thread
}

// Starts handed over before a callback is registered are queued and delivered in order once it is.
TEST(SingleInstance, StartsBeforeTheCallbackAreKept) {
  SingleInstance::Role role{};
  auto first = claim({"p"}, "/", role);
  ASSERT_TRUE(first);
  ASSERT_EQ(role, SingleInstance::Role::Primary);
  for (int i = 0; i < 2; ++i) {
    SingleInstance::Role r{};
    auto later = claim({"p", "n" + std::to_string(i)}, "/w", r);
    ASSERT_TRUE(later);
    EXPECT_EQ(r, SingleInstance::Role::HandedOver);
  }
  Received received;
  first->on_second_start(received.callback());
  ASSERT_TRUE(received.wait_for(2));
  EXPECT_EQ(received.starts[0].first, (std::vector<std::string>{"p", "n0"}));
  EXPECT_EQ(received.starts[1].first, (std::vector<std::string>{"p", "n1"}));
}

TEST(SingleInstance, TheNameIsFreeAgainWhenTheFirstEnds) {
  SingleInstance::Role role{};
  auto first = claim({"p"}, "/", role);
  ASSERT_EQ(role, SingleInstance::Role::Primary);
  // Dropping the service releases the name, so the next claim becomes primary again.
  first.reset();
  auto next = claim({"p"}, "/", role);
  ASSERT_TRUE(next);
  EXPECT_EQ(role, SingleInstance::Role::Primary);
}

}  // namespace
}  // namespace tw::shell

// One private bus serves every test in this program, and GoogleTest takes ownership of the
// environment object.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new tw::test::PrivateBus);
  return RUN_ALL_TESTS();
}

/*
 * Runs the app as primary instance of a per-process identity while a separate hand-over program
 * starts again with varied arguments. It checks that only a lone tarnwick-scheme link after the
 * program name reaches the deep-link listener, as an array holding the link, and that each start
 * makes the hidden main window visible again. A driver thread, started from the setup hook, runs
 * the cases while the app runs and exits it with 0 at the end.
 */
#include <glib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/setup_hook.h"
#include "shell/app_driver.h"
#include "shell/private_session.h"

namespace tw::shell::testing {
namespace {

const std::string kIndex =
    "<!doctype html><html><head><meta charset=\"utf-8\"></head><body>second start</body></html>";

// Runs the hand-over program with the identity and the arguments and waits; gives 0 on a
// successful exit, the exit status otherwise, and -1 when it cannot be started.
int hand_over(const std::string& identity, const std::vector<std::string>& args) {
  std::vector<gchar*> argv;
  argv.push_back(const_cast<gchar*>(TW_HAND_OVER_PROGRAM));
  argv.push_back(const_cast<gchar*>(identity.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<gchar*>(a.c_str()));
  argv.push_back(nullptr);
  gint status = 0;
  GError* error = nullptr;
  if (!g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr,
                    nullptr, &status, &error)) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
    return -1;
  }
  return g_spawn_check_wait_status(status, nullptr) ? 0 : WEXITSTATUS(status);
}

struct SecondStartCase {
  std::vector<std::string> args;
  Json links;  // what reaches the link listener
};

TEST(SecondStart, ALaterStartHandsItsLinkOverAndBringsTheWindowBack) {
  const std::string identity = "com.tarnwick.shelltest.p" + std::to_string(getpid());
  // Starts at a role other than Primary, so the assertion below shows that claim set it.
  SingleInstance::Role role = SingleInstance::Role::HandedOver;
  auto claimed = SingleInstance::claim(identity, {"/usr/bin/TarnwickLauncher"}, "/", role);
  ASSERT_TRUE(claimed) << claimed.error();
  ASSERT_EQ(role, SingleInstance::Role::Primary);

  const std::string program = "/usr/bin/TarnwickLauncher";
  const std::vector<SecondStartCase> cases = {
      {{program}, Json::array()},
      {{program, "tarnwick://account"}, Json::array({Json::array({"tarnwick://account"})})},
      {{program, "tarnwick://account", "--extra"}, Json::array()},
      {{program, "account"}, Json::array()},
      {{program, "https://tarnwick.example/account"}, Json::array()},
      {{program, "TARNWICK://account/"}, Json::array({Json::array({"TARNWICK://account/"})})},
  };

  FixturePage page({{"/index.html", kIndex}});
  auto context = fixture_context(page, {});
  std::mutex mutex;
  Json links = Json::array();
  std::atomic<int> second_starts{0};
  std::atomic<bool> callback_on_main{false};
  std::thread driver;
  const auto main_thread = std::this_thread::get_id();

  AppBuilder builder;
  builder.single_instance(std::move(claimed.value()),
                          [&](AppHandle& app, std::vector<std::string> args, std::string cwd) {
                            if (std::this_thread::get_id() == main_thread) callback_on_main = true;
                            on_second_start(app, std::move(args), std::move(cwd));
                            ++second_starts;
                          });
  builder.url_scheme().opener().process(std::string(), {});
  builder.setup([&](AppHandle& handle) -> Status {
    auto status = setup_app(handle);
    handle.listen("deep-link://new-url", [&](const Json& payload) {
      std::lock_guard lock(mutex);
      links.push_back(payload);
    });
    auto& app = static_cast<App&>(handle);
    // Captures test-scope locals by reference; they outlive the thread because it is joined right
    // after run returns, before the test's scope ends.
    driver = std::thread([&app, &cases, &links, &mutex, &second_starts, &identity] {
      ASSERT_TRUE(wait_for_page(app));
      auto window = app.web_window("main");
      for (const auto& c : cases) {
        {
          std::lock_guard lock(mutex);
          links = Json::array();
        }
        // Hiding first lets the visibility check show that the second start brought the window
        // back; the widget call is passed to the gate and waited for.
        app.gate()->run_and_wait([&] { gtk_widget_hide(window->widget()); });
        const int before = second_starts;
        EXPECT_EQ(hand_over(identity, c.args), 0) << ::testing::PrintToString(c.args);
        // Polls up to 200 times 10 ms, about 2 s, for the callback count to rise.
        for (int i = 0; i < 200 && second_starts == before; ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(second_starts, before + 1);
        {
          std::lock_guard lock(mutex);
          EXPECT_EQ(links, c.links) << ::testing::PrintToString(c.args);
        }
        bool visible = false;
        app.gate()->run_and_wait([&] { visible = gtk_widget_get_visible(window->widget()); });
        EXPECT_TRUE(visible) << ::testing::PrintToString(c.args);
      }
      app.exit(0);
    });
    return status;
  });
  auto code = builder.run(std::move(context), {program});
  if (driver.joinable()) driver.join();
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(code.value(), 0);
  // The second-start callback must have run off the main thread.
  EXPECT_FALSE(callback_on_main);
}

}  // namespace
}  // namespace tw::shell::testing

#pragma once
// What every end-to-end test of the launcher window shares: a private home and data folder, the
// launcher started with exactly the environment it needs, the window found on the display, and
// the screenshots and logs kept in test-artifacts/e2e/<test name> of the build folder.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/launcher_window.h"
#include "e2e/process.h"
#include "support/temp_dir.h"

namespace tw::e2e {

// Waits until read() gives a value that satisfies done, or the time is up.
template <class Read, class Done>
auto poll(Read read, Done done, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  auto value = read();
  while (!done(value) && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    value = read();
  }
  return value;
}

class LauncherTest : public ::testing::Test {
 protected:
  LauncherTest();
  void SetUp() override;
  void TearDown() override;

  // Starts the launcher against these servers, with the extra "NAME=value" entries, and finds
  // its window.
  void start_launcher(const std::string& manifest_base, const std::string& api_base,
                      const std::vector<std::string>& extra_env = {});
  // The same with another program, such as an installed copy of the launcher.
  void start_program(const std::string& program, const std::string& manifest_base,
                     const std::string& api_base, const std::vector<std::string>& extra_env = {});

  // Ends the window's page process as a crash would, and waits until the window shows the page
  // loaded again.
  ::testing::AssertionResult end_page_process_and_reload();

  // Every part appears in the region within the time.
  void expect_shows(Region region, const std::vector<std::string>& parts,
                    std::chrono::milliseconds limit);

  std::filesystem::path home() const { return dir / "home"; }
  std::filesystem::path config_home() const { return home() / "config"; }
  std::filesystem::path data_home() const { return home() / "data"; }

  test::TempDir dir;
  const std::filesystem::path artifacts;
  std::vector<std::string> environment;  // what the launcher was last started with
  std::optional<RunningProgram> launcher;
  std::optional<LauncherWindow> window;
};

}  // namespace tw::e2e

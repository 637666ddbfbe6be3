/*
 * LauncherTest gives each end-to-end test a launcher process in a private home. SetUp clears the
 * test's artifact folder and makes the home's folders. start_launcher or start_program then runs
 * the program with an environment naming only those folders and the given servers, and finds its
 * window. TearDown screenshots the window on failure, releases the launcher and copies its log and
 * output into the artifacts. expect_shows and end_page_process_and_reload wait on the window's OCR
 * and on the launcher's log.
 */
#include "e2e/launcher_test.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cstdlib>

#include "support/page_process.h"

namespace tw::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string env_entry(const char* name) {
  const char* value = std::getenv(name);
  return fmt::format("{}={}", name, value ? value : "");
}

}  // namespace

LauncherTest::LauncherTest()
    : artifacts(fs::path(TW_BINARY_DIR) / "test-artifacts" / "e2e" /
                ::testing::UnitTest::GetInstance()->current_test_info()->name()) {}

void LauncherTest::SetUp() {
  fs::create_directories(artifacts);
  for (const auto& old : fs::directory_iterator(artifacts)) fs::remove_all(old.path());
  for (auto sub : {"home/data", "home/config", "home/cache", "home/state", "home/run", "data"})
    fs::create_directories(dir / sub);
  fs::permissions(dir / "home/run", fs::perms::owner_all);
}

void LauncherTest::TearDown() {
  if (HasFailure() && window) window->screenshot(artifacts / "failure.png");
  launcher.reset();
  // Copy errors go to ec and are ignored, so a launcher that never wrote its log or output does
  // not fail the teardown.
  std::error_code ec;
  fs::copy_file(dir / "data/launcher.log", artifacts / "launcher.log",
                fs::copy_options::overwrite_existing, ec);
  fs::copy_file(dir / "launcher-output.txt", artifacts / "launcher-output.txt",
                fs::copy_options::overwrite_existing, ec);
}

void LauncherTest::start_launcher(const std::string& manifest_base, const std::string& api_base,
                                  const std::vector<std::string>& extra_env) {
  start_program(TW_E2E_LAUNCHER, manifest_base, api_base, extra_env);
}

void LauncherTest::start_program(const std::string& program, const std::string& manifest_base,
                                 const std::string& api_base,
                                 const std::vector<std::string>& extra_env) {
  std::vector<std::string> env = {
      "PATH=/usr/bin:/bin",
      env_entry("DISPLAY"),
      env_entry("XAUTHORITY"),
      env_entry("DBUS_SESSION_BUS_ADDRESS"),
      // No accessibility bus, no settings written anywhere but memory.
      "NO_AT_BRIDGE=1",
      "GSETTINGS_BACKEND=memory",
      "HOME=" + home().string(),
      "XDG_DATA_HOME=" + data_home().string(),
      "XDG_CONFIG_HOME=" + config_home().string(),
      "XDG_CACHE_HOME=" + (home() / "cache").string(),
      "XDG_STATE_HOME=" + (home() / "state").string(),
      "XDG_RUNTIME_DIR=" + (home() / "run").string(),
      "TW_LAUNCHER_DATA_DIR=" + (dir / "data").string(),
      "TW_LAUNCHER_MANIFEST_BASE=" + manifest_base,
      "TW_LAUNCHER_API_BASE=" + api_base,
      "TW_LAUNCHER_PLATFORM=linux-x86_64",
  };
  // extra_env entries follow the defaults, and the whole list is kept in environment for tests to
  // read back.
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  environment = env;
  launcher.emplace(program, std::vector<std::string>{}, env,
                   (dir / "launcher-output.txt").string());
  ASSERT_TRUE(launcher->started());
  // The window is searched for up to 30 s, and OCR keeps its work under dir/ocr.
  window = LauncherWindow::find(30s, dir / "ocr");
  ASSERT_TRUE(window) << "no 960x600 window titled Tarnwick appeared";
}

::testing::AssertionResult LauncherTest::end_page_process_and_reload() {
  if (auto ended = test::end_page_process(launcher->pid()); !ended) return ended;
  // The window keeps showing the old page for a moment; the idle release after the new page's
  // load (3 s after it) says the screen is the new page's.
  const fs::path log = dir / "data/launcher.log";
  auto released_after_crash = [](const std::string& text) {
    // The idle release is searched for only after the crash line, so a release logged before the
    // crash does not count. A log holding only an earlier release line fails.
    const auto crash = text.find("the web process ended (crashed)");
    return crash != std::string::npos &&
           text.find("released idle memory", crash) != std::string::npos;
  };
  // poll keeps re-reading the log until the check holds or 30 s pass, and the check is then
  // applied again to the text it returned.
  if (!released_after_crash(poll([&] { return test::read_file(log); }, released_after_crash, 30s)))
    return ::testing::AssertionFailure() << "the page was not loaded again";
  return ::testing::AssertionSuccess();
}

void LauncherTest::expect_shows(Region region, const std::vector<std::string>& parts,
                                std::chrono::milliseconds limit) {
  std::string seen;
  // On failure, the message lists the expected parts, quoted and comma-separated, followed by
  // everything OCR read in the region.
  EXPECT_TRUE(window->wait_for(region, parts, limit, &seen))
      << "expected \"" << fmt::format("{}", fmt::join(parts, "\", \"")) << "\", the window shows:\n"
      << seen;
}

}  // namespace tw::e2e

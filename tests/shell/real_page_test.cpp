// The launcher's own page in the real window: it loads under the release policy with no
// content-security violation and no script error, and the bridge answers it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "config/app_config.h"
#include "shell/app_driver.h"
#include "shell/embedded_page.h"
#include "shell/private_session.h"

namespace tw::shell::testing {
namespace {

TEST(RealPage, LoadsCleanlyUnderTheReleasePolicy) {
  PrivateSession::get().clear_records();
  AppContext context = build_app_context(embedded_page_tables());
  ASSERT_FALSE(context.config.windows.empty());
  // Without the launcher's handler every launcher command gets the shell's not-found answer:
  // the page must take those in its stride, as it does any failed command.
  auto code = run_app(std::move(context), nullptr, [&](App& app) {
    ASSERT_TRUE(wait_for_page(app));
    Json version;
    for (int i = 0; i < 100; ++i) {
      version = in_page(app, "return document.getElementById('launcher-version').textContent;");
      if (version == "v0.3.0") break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(version, "v0.3.0");
    EXPECT_EQ(in_page(app, "return [location.href, window.innerWidth, window.innerHeight];"),
              (Json{"twpage://localhost/index.html", 960, 600}));
    std::this_thread::sleep_for(std::chrono::seconds(1));  // fonts and picture painted
    const auto artefacts = std::filesystem::path(TW_BINARY_DIR) / "test-artifacts";
    std::filesystem::create_directories(artefacts);
    const auto shot = artefacts / "shell-real-page.png";
    std::filesystem::remove(shot);
    EXPECT_EQ(std::system(("import -window root " + shot.string()).c_str()), 0);
    EXPECT_TRUE(std::filesystem::exists(shot));
  });
  ASSERT_TRUE(code) << code.error();
  for (const auto& r : PrivateSession::get().records())
    EXPECT_FALSE(r.target == "tarnwick_shell::page")
        << r.level << " " << r.target << ": " << r.message;
}

}  // namespace
}  // namespace tw::shell::testing

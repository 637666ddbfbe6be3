#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "shell/app_driver.h"
#include "shell/private_session.h"
#include "shell/shell_errors.h"

namespace tw::shell::testing {
namespace {

const std::string kIndex =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>fixture</title>"
    "<script type=\"module\" src=\"/app.js\"></script></head>"
    "<body><h1>Fixture page</h1><script>window.inlineRan = true;</script></body></html>";
const std::string kApp = "window.moduleRan = true; document.body.dataset.ready = 'yes';";

FixturePage basic_page() {
  return FixturePage({{"/index.html", kIndex}, {"/app.js", kApp}});
}

TEST(Window, PageLoadsWithBridgeAndAnswersTheVersion) {
  auto page = basic_page();
  auto context = fixture_context(page, {"plugin:app|version"});
  auto code = run_app(std::move(context), nullptr, [](App& app) {
    ASSERT_TRUE(wait_for_page(app));
    EXPECT_EQ(in_page(app, "return window.moduleRan === true;"), true);
    EXPECT_EQ(in_page(app, "return await window.__TW__.invoke('plugin:app|version');"), "0.3.0");
  });
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(code.value(), 0);
}

}  // namespace
}  // namespace tw::shell::testing

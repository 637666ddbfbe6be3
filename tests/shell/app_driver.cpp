/*
 * Builds an application context with a fixed window, policy and identity from a FixturePage.
 * run_app runs the builder on the calling thread and starts the test's drive function on a second
 * thread from the setup hook. That thread ends the app when drive returns, and run_app joins it
 * after run comes back. wait_for_page and in_page reach the page through call_in_page on a named
 * window.
 */
#include "shell/app_driver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace tw::shell::testing {

WindowConfig fixture_window(std::string label) {
  WindowConfig w;
  w.label = std::move(label);
  w.url = "index.html";
  w.title = "Tarnwick";
  // The window is a fixed 960 by 600, centred, and cannot be resized or maximised;
  // background_color is RGBA.
  w.width = 960;
  w.height = 600;
  w.center = true;
  w.resizable = false;
  w.maximizable = false;
  w.background_color = {13, 11, 9, 255};
  return w;
}

std::string fixture_policy() {
  return "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
         "font-src 'self'; connect-src 'self' ipc: http://ipc.localhost; object-src 'none'; "
         "base-uri 'none'; frame-ancestors 'none'; form-action 'none'";
}

AppContext fixture_context(const FixturePage& page, std::vector<std::string> allowed,
                           std::vector<WindowConfig> windows) {
  AppContext c;
  c.config.product_name = "Tarnwick Launcher";
  c.config.main_binary_name = "TarnwickLauncher";
  c.config.version = "0.3.0";
  c.config.identifier = "com.tarnwick.launcher";
  c.config.windows = std::move(windows);
  c.config.csp = fixture_policy();
  c.config.plugins = Json::parse(R"({"deep-link":{"desktop":{"schemes":["tarnwick"]}}})");
  c.package.package_name = "tarnwick-launcher";
  c.page = page.tables(std::move(allowed));
  return c;
}

Result<int> run_app(AppContext context, AppBuilder::CommandHandler handler,
                    std::function<void(App& app)> drive, std::vector<std::string> argv) {
  std::thread driver;
  AppBuilder builder;
  builder.url_scheme().opener().process(std::string(), {}).command_handler(std::move(handler));
  // The hook captures `driver` by reference. This works because run blocks until exit, and the
  // thread is joined before run_app returns.
  builder.setup([&](AppHandle& handle) -> Status {
    auto& app = static_cast<App&>(handle);
    // drive is copied into the thread, while app is the handle given to setup. exit(0) runs on the
    // driver thread once drive returns.
    driver = std::thread([&app, drive] {
      drive(app);
      app.exit(0);
    });
    return {};
  });
  auto code = builder.run(std::move(context), std::move(argv));
  // If setup never ran, no thread was started and there is nothing to join.
  if (driver.joinable()) driver.join();
  return code;
}

bool wait_for_page(App& app, const std::string& label) {
  auto window = app.web_window(label);
  if (!window) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Polls every 50 ms for up to 20 seconds. An error from call_in_page, or any value other than
  // exactly true, counts as not ready yet.
  while (std::chrono::steady_clock::now() < deadline) {
    auto ready = window->call_in_page(
        "return document.readyState === 'complete' && typeof window.__TW__ === 'object';");
    if (ready && ready.value() == true) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

Json in_page(App& app, const std::string& body, const std::string& label) {
  auto window = app.web_window(label);
  // Failures are recorded with ADD_FAILURE and answered with null, so the test keeps running.
  if (!window) {
    ADD_FAILURE() << "no window " << label;
    return nullptr;
  }
  auto result = window->call_in_page(body);
  if (!result) {
    ADD_FAILURE() << "in page: " << result.error() << "\n" << body;
    return nullptr;
  }
  return result.value();
}

}  // namespace tw::shell::testing

// GLib's own messages reach the file logger through the facade: warnings land, debug does not.
#include "base/glib_log_bridge.h"

#include <glib.h>
#include <gtest/gtest.h>

#include "base/file_logger.h"
#include "support/temp_dir.h"

namespace tw {
namespace {

// The file logger is installed at level Info before the bridge, and the bridge is installed twice
// before any record is sent. GLib debug, message and info records must all be dropped, so no line
// containing the word noise may appear.
TEST(GlibLogBridge, OnlyWarningsAndErrorsOfGlibDomainsReachTheLog) {
  test::TempDir dir;
  auto path = dir / "launcher.log";
  log::install(std::make_unique<FileLogger>(open_log_file(path, 5'242'880)), log::Level::Info);
  install_glib_log_bridge();
  install_glib_log_bridge();  // a second call changes nothing

  g_log("GLib-GIO", G_LOG_LEVEL_WARNING, "portal %s", "unavailable");
  g_log("Gtk", G_LOG_LEVEL_CRITICAL, "assertion failed");
  g_log("GLib", G_LOG_LEVEL_DEBUG, "debug noise");
  g_log("WebKit", G_LOG_LEVEL_MESSAGE, "message noise");
  g_log("WebKit", G_LOG_LEVEL_INFO, "info noise");
  g_log(nullptr, G_LOG_LEVEL_WARNING, "no domain");
  log::info(log::kLib, "own line");

  std::string text = test::read_file(path);
  EXPECT_NE(text.find(" WARN  GLib-GIO: portal unavailable\n"), std::string::npos) << text;
  // A critical record is written at ERROR level, and a record with a null domain is written under
  // the name glib.
  EXPECT_NE(text.find(" ERROR Gtk: assertion failed\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" WARN  glib: no domain\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" INFO  tarnwick_launcher_lib: own line\n"), std::string::npos);
  EXPECT_EQ(text.find("noise"), std::string::npos) << text;
}

}  // namespace
}  // namespace tw

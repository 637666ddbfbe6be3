#include "base/file_logger.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <regex>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace tw {
namespace {

using log::Level;

TEST(FileLogger, LineFormatPadsTheLevelToFiveColumns) {
  EXPECT_EQ(FileLogger::format_line("2026-12-14T10:06:05.5Z", Level::Info, "tarnwick_launcher_lib",
                                    "hello"),
            "2026-12-14T10:06:05.5Z INFO  tarnwick_launcher_lib: hello\n");
  EXPECT_EQ(FileLogger::format_line("T", Level::Warn, "x", "m"), "T WARN  x: m\n");
  EXPECT_EQ(FileLogger::format_line("T", Level::Error, "x", "m"), "T ERROR x: m\n");
  EXPECT_EQ(FileLogger::format_line("", Level::Error, "x", "m"), " ERROR x: m\n");
  EXPECT_EQ(FileLogger::format_line("T", Level::Info, "t", "a\nb"), "T INFO  t: a\nb\n");
}

TEST(FileLogger, TargetFilter) {
  struct Case {
    Level level;
    const char* target;
    bool written;
  } cases[] = {
      {Level::Info, "tarnwick_launcher_lib", true},
      {Level::Info, "tarnwick_launcher_lib::install", true},
      {Level::Info, "tarnwick_launcher::ui", true},
      {Level::Warn, "tarnwick_launcher::ui", true},
      {Level::Error, "tarnwick_launcher_lib", true},
      {Level::Debug, "tarnwick_launcher_lib", false},
      {Level::Trace, "tarnwick_launcher_lib", false},
      {Level::Info, "GLib-GIO", false},
      {Level::Warn, "GLib-GIO", true},
      {Level::Error, "WebKit", true},
      {Level::Debug, "Gtk", false},
      {Level::Info, "tarnwick_launche", false},       // shorter than the prefix
      {Level::Info, "Tarnwick_launcher_lib", false},  // case counts
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FileLogger::is_enabled(c.level, c.target), c.written) << c.target;
  }
}

TEST(FileLogger, WritesEnabledRecordsWholeLinesFromManyThreads) {
  test::TempDir dir;
  auto path = dir / "launcher.log";
  FileLogger logger(open_log_file(path, 5'242'880));
  logger.log(Level::Info, "tarnwick_launcher_lib", "hello");
  logger.log(Level::Info, "other", "not written");
  logger.log(Level::Debug, "tarnwick_launcher_lib", "not written");
  logger.log(Level::Warn, "other", "two\nlines");
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&logger, t] {
      for (int i = 0; i < 200; ++i) {
        logger.log(Level::Info, "tarnwick_launcher::ui",
                   std::string(300, static_cast<char>('a' + t)));
      }
    });
  }
  for (auto& t : threads) t.join();
  logger.flush();

  std::string text = test::read_file(path);
  std::regex first(
      R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{1,9})?Z INFO  tarnwick_launcher_lib: hello\n)");
  EXPECT_TRUE(std::regex_search(text, first)) << text.substr(0, 200);
  EXPECT_EQ(text.find("not written"), std::string::npos);
  EXPECT_NE(text.find(" WARN  other: two\nlines\n"), std::string::npos);
  std::regex ui_line(R"(Z INFO  tarnwick_launcher::ui: ([a-h])\1{299}\n)");
  auto count = std::distance(std::sregex_iterator(text.begin(), text.end(), ui_line),
                             std::sregex_iterator());
  EXPECT_EQ(count, 1600);
}

TEST(FileLogger, LogSizeBoundary) {
  struct Case {
    std::size_t size;
    bool emptied;
  } cases[] = {{5'242'880, false}, {5'242'881, true}, {0, false}};
  for (const auto& c : cases) {
    test::TempDir dir;
    auto path = dir / "launcher.log";
    test::write_file(path, std::string(c.size, 'o'));
    {
      FileLogger logger(open_log_file(path, 5'242'880));
      logger.log(Level::Info, "tarnwick_launcher_lib", "new");
    }
    auto size = std::filesystem::file_size(path);
    std::string text = test::read_file(path);
    if (c.emptied) {
      EXPECT_LT(size, 100u);
      EXPECT_EQ(text.find('o'), std::string::npos);
    } else {
      EXPECT_GT(size, c.size);
      EXPECT_EQ(text.substr(0, c.size), std::string(c.size, 'o'));
    }
    EXPECT_NE(text.find("tarnwick_launcher_lib: new\n"), std::string::npos);
  }
}

TEST(FileLogger, MissingFileAndFullDiskLoseLinesQuietly) {
  FileLogger none{UniqueFd()};
  none.log(Level::Error, "tarnwick_launcher_lib", "dropped");
  none.flush();
  FileLogger full(UniqueFd(::open("/dev/full", O_WRONLY | O_CLOEXEC)));
  for (int i = 0; i < 100; ++i) full.log(Level::Error, "tarnwick_launcher_lib", "lost");
  full.flush();
  test::TempDir dir;
  auto unopenable = open_log_file(dir / "no" / "such" / "launcher.log", 10);
  EXPECT_FALSE(unopenable);
}

}  // namespace
}  // namespace tw

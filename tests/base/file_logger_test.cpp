/*
 * Tests FileLogger, which turns a level, target and message into one text line, filters records by
 * level and target, and writes lines to a descriptor that open_log_file provides. format_line and
 * is_enabled are static and are tested alone; the other tests write through a real file, from many
 * threads at once, and check sizes and contents. open_log_file takes a size limit, empties a log
 * over it, and refuses links and FIFOs. A logger without a descriptor, or with a full disk, drops
 * lines without reporting them.
 */
#include "base/file_logger.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace tw {
namespace {

using log::Level;

// The layout is timestamp, a space, the level padded to five columns, the target, a colon and
// space, the message and a line feed; an empty timestamp still leaves the leading space.
TEST(FileLogger, LineFormatPadsTheLevelToFiveColumns) {
  EXPECT_EQ(FileLogger::format_line("2026-12-14T10:06:05.5Z", Level::Info, "tarnwick_launcher_lib",
                                    "hello"),
            "2026-12-14T10:06:05.5Z INFO  tarnwick_launcher_lib: hello\n");
  EXPECT_EQ(FileLogger::format_line("T", Level::Warn, "x", "m"), "T WARN  x: m\n");
  EXPECT_EQ(FileLogger::format_line("T", Level::Error, "x", "m"), "T ERROR x: m\n");
  EXPECT_EQ(FileLogger::format_line("", Level::Error, "x", "m"), " ERROR x: m\n");
}

// Outside input (a server's error text, the page's messages, a link) reaches messages: whatever
// it holds, a record stays one line and cannot pass for another record.
TEST(FileLogger, EveryRecordIsOneLine) {
  struct Case {
    std::string message;
    std::string written;
  } cases[] = {
      {"hello", "hello"},
      {"quotes \" and \\ and \\u{1b} as typed", "quotes \" and \\ and \\u{1b} as typed"},
      {"Ad\xc3\xa9la \xf0\x9f\x8e\xae \xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d",
       "Ad\xc3\xa9la \xf0\x9f\x8e\xae \xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d"},
      {"boom\n2030-01-01T00:00:00Z ERROR tarnwick_launcher_lib: forged",
       "boom\\n2030-01-01T00:00:00Z ERROR tarnwick_launcher_lib: forged"},
      {"a\r\nb\tc", "a\\r\\nb\\tc"},
      {std::string("nul\0end", 7), "nul\\0end"},
      {"esc \x1b[31mred\x1b[0m del \x7f", "esc \\u{1b}[31mred\\u{1b}[0m del \\u{7f}"},
      {"next line \xc2\x85 csi \xc2\x9b", "next line \\u{85} csi \\u{9b}"},
      {"line \xe2\x80\xa8 paragraph \xe2\x80\xa9", "line \\u{2028} paragraph \\u{2029}"},
      {"tarnwick://replay/\xe2\x80\xaegpj.exe", "tarnwick://replay/\\u{202e}gpj.exe"},
      {"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad", "\\u{202a}\\u{202b}\\u{202c}\\u{202d}"},
      {"\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9", "\\u{2066}\\u{2067}\\u{2068}\\u{2069}"},
      {"\xe2\x80\x8e\xe2\x80\x8f\xd8\x9c", "\\u{200e}\\u{200f}\\u{61c}"},
      {"zero width \xe2\x80\x8b joiner \xe2\x80\x8d stay",
       "zero width \xe2\x80\x8b joiner \xe2\x80\x8d stay"},
      {"not UTF-8 \xff\xc2 kept", "not UTF-8 \xff\xc2 kept"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FileLogger::format_line("T", Level::Warn, "tarnwick_launcher::ui", c.message),
              "T WARN  tarnwick_launcher::ui: " + c.written + "\n")
        << c.message;
  }
  // The target is escaped the same way as the message.
  EXPECT_EQ(FileLogger::format_line("T", Level::Warn, "Gtk\nforged", "m"),
            "T WARN  Gtk\\nforged: m\n");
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
  // Targets starting with tarnwick_launcher are written from Info up, other targets only from Warn
  // up, and Debug and Trace never.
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
  logger.log(Level::Warn, "other", "two\nlines");  // one line
  std::vector<std::thread> threads;
  // Eight threads each write 200 lines of 300 copies of their own letter; the back-reference in
  // ui_line matches only lines with one letter throughout, so any interleaving would break a line
  // and bring the count below 1600.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&logger, t] {
      for (int i = 0; i < 200; ++i) {
        logger.log(Level::Info, "tarnwick_launcher::ui",
                   std::string(300, static_cast<char>('a' + t)));
      }
    });
  }
  for (auto& t : threads) t.join();
  // Flushes so every record is in the file before it is read.
  logger.flush();

  std::string text = test::read_file(path);
  // The timestamp is UTC with an optional fraction of one to nine digits.
  std::regex first(
      R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{1,9})?Z INFO  tarnwick_launcher_lib: hello\n)");
  EXPECT_TRUE(std::regex_search(text, first)) << text.substr(0, 200);
  EXPECT_EQ(text.find("not written"), std::string::npos);
  EXPECT_NE(text.find(" WARN  other: two\\nlines\n"), std::string::npos);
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
      // The logger is destroyed at the end of this block, so its line is written before the file
      // is read.
      logger.log(Level::Info, "tarnwick_launcher_lib", "new");
    }
    auto size = std::filesystem::file_size(path);
    std::string text = test::read_file(path);
    if (c.emptied) {
      // Under 100 bytes means only the new line is left.
      EXPECT_LT(size, 100u);
      EXPECT_EQ(text.find('o'), std::string::npos);
    } else {
      EXPECT_GT(size, c.size);
      EXPECT_EQ(text.substr(0, c.size), std::string(c.size, 'o'));
    }
    EXPECT_NE(text.find("tarnwick_launcher_lib: new\n"), std::string::npos);
  }
}

// Anyone who can write the data folder can plant a link or a FIFO at the log's name.
TEST(FileLogger, APlantedLinkOrFifoIsNeverWrittenOrEmptied) {
  struct Case {
    const char* what;
    std::size_t target_size;  // the link's target; 0: a FIFO in place of the log
    bool reader;              // a FIFO that somebody reads
  } cases[] = {
      {"link to a small file", 10, false},
      {"link to a file over the limit", 5'242'881, false},
      {"FIFO without a reader", 0, false},
      {"FIFO with a reader", 0, true},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    test::TempDir outside;
    const auto path = dir / "launcher.log";
    const std::string victim(c.target_size, 'v');
    UniqueFd reader;
    // A nonzero size plants a link to a file of that size; zero plants a FIFO.
    if (c.target_size > 0) {
      test::write_file(outside / "victim", victim);
      std::filesystem::create_symlink(outside / "victim", path);
    } else {
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
      // Non-blocking, so opening the reader does not wait for a writer.
      if (c.reader) reader = UniqueFd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    }
    UniqueFd log = open_log_file(path, 5'242'880);  // returns at once, also for a FIFO
    // Every case gets an empty descriptor.
    EXPECT_FALSE(log) << c.what;
    if (c.target_size > 0) {
      EXPECT_EQ(test::read_file(outside / "victim"), victim) << c.what;
    }
  }
}

TEST(FileLogger, MissingFileAndFullDiskLoseLinesQuietly) {
  // Braces avoid the function declaration that parentheses would give here.
  FileLogger none{UniqueFd()};
  none.log(Level::Error, "tarnwick_launcher_lib", "dropped");
  none.flush();
  // Every write to /dev/full fails with no space left, so all 100 lines are lost without an error.
  FileLogger full(UniqueFd(::open("/dev/full", O_WRONLY | O_CLOEXEC)));
  for (int i = 0; i < 100; ++i) full.log(Level::Error, "tarnwick_launcher_lib", "lost");
  full.flush();
  test::TempDir dir;
  // The parent folders do not exist and are not made, so the result is empty.
  auto unopenable = open_log_file(dir / "no" / "such" / "launcher.log", 10);
  EXPECT_FALSE(unopenable);
}

}  // namespace
}  // namespace tw

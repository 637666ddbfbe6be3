// Giving back idle memory must never change what the process reads: only pages that come back
// from their file unchanged may go.
#include "shell/idle_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "support/temp_dir.h"

namespace tw::shell {
namespace {

constexpr std::size_t kSize = 1024 * 1024;

// Rss and Anonymous of the mapping that starts at address, in bytes, from /proc/self/smaps.
struct Resident {
  std::size_t rss = 0;
  std::size_t anonymous = 0;
};

Resident resident_at(const void* address) {
  std::ifstream smaps("/proc/self/smaps");
  const auto start = reinterpret_cast<std::uintptr_t>(address);
  Resident found;
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    std::uintptr_t from = 0;
    if (std::sscanf(line.c_str(), "%lx-", &from) == 1 && line.find(':') > line.find(' ')) {
      inside = from == start;
    } else if (inside && line.starts_with("Rss:")) {
      found.rss = std::stoul(line.substr(4)) * 1024;
    } else if (inside && line.starts_with("Anonymous:")) {
      found.anonymous = std::stoul(line.substr(10)) * 1024;
    }
  }
  return found;
}

std::string pattern(char seed) {
  std::string text(kSize, '\0');
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(seed + i % 251);
  return text;
}

// A mapping of a file with the given contents; the file is kept open only while mapping.
char* map_file(const std::filesystem::path& path, const std::string& contents, int protection,
               int flags) {
  std::ofstream(path, std::ios::binary) << contents;
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  void* mapped = ::mmap(nullptr, contents.size(), protection, flags, fd, 0);
  ::close(fd);
  EXPECT_NE(mapped, MAP_FAILED);
  return static_cast<char*>(mapped);
}

// Reads every page, so that each is mapped.
void touch(const char* bytes) {
  const volatile char* pages = bytes;
  for (std::size_t i = 0; i < kSize; i += 4096) (void)pages[i];
}

TEST(IdleMemory, ReadOnlyFilePagesGoAndComeBackUnchanged) {
  test::TempDir dir;
  const std::string code = pattern('a');
  char* kept_name = map_file(dir.path() / "library.so", code, PROT_READ, MAP_PRIVATE);
  // A program file removed while it runs (as an update does) still reads back from its file.
  const std::string old_code = pattern('k');
  char* removed = map_file(dir.path() / "old.so", old_code, PROT_READ | PROT_EXEC, MAP_PRIVATE);
  std::filesystem::remove(dir.path() / "old.so");
  touch(kept_name);
  touch(removed);
  ASSERT_EQ(resident_at(kept_name).rss, kSize);
  ASSERT_EQ(resident_at(removed).rss, kSize);

  EXPECT_GE(release_idle_memory(), 2 * kSize);

  EXPECT_EQ(resident_at(kept_name).rss, 0u);
  EXPECT_EQ(resident_at(removed).rss, 0u);
  EXPECT_EQ(std::memcmp(kept_name, code.data(), kSize), 0);
  EXPECT_EQ(std::memcmp(removed, old_code.data(), kSize), 0);
  ::munmap(kept_name, kSize);
  ::munmap(removed, kSize);
}

TEST(IdleMemory, PagesThatAreTheProcessOwnStay) {
  test::TempDir dir;
  // Written, then made read-only, as the loader leaves relocated data: the changed bytes exist
  // only in memory.
  const std::string file = pattern('r');
  char* relocated = map_file(dir.path() / "data.so", file, PROT_READ | PROT_WRITE, MAP_PRIVATE);
  std::memset(relocated, 'X', kSize / 2);
  ASSERT_EQ(::mprotect(relocated, kSize, PROT_READ), 0);
  // Writable private pages, shared pages and anonymous memory are not the file's to give back.
  char* writable = map_file(dir.path() / "writable", file, PROT_READ | PROT_WRITE, MAP_PRIVATE);
  std::memset(writable, 'W', kSize);
  char* shared = map_file(dir.path() / "shared", file, PROT_READ, MAP_SHARED);
  touch(shared);
  auto* anonymous = static_cast<char*>(
      ::mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(anonymous, MAP_FAILED);
  std::memset(anonymous, 'A', kSize);
  touch(relocated);
  ASSERT_GT(resident_at(relocated).anonymous, 0u);

  release_idle_memory();

  EXPECT_EQ(std::string(relocated, kSize / 2), std::string(kSize / 2, 'X'));
  EXPECT_EQ(std::memcmp(relocated + kSize / 2, file.data() + kSize / 2, kSize / 2), 0);
  EXPECT_EQ(std::string(writable, kSize), std::string(kSize, 'W'));
  EXPECT_EQ(std::string(anonymous, kSize), std::string(kSize, 'A'));
  EXPECT_EQ(resident_at(shared).rss, kSize);
  EXPECT_EQ(resident_at(writable).rss, kSize);
  for (char* mapping : {relocated, writable, shared, anonymous}) ::munmap(mapping, kSize);
}

}  // namespace
}  // namespace tw::shell

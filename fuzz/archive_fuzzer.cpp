// The tar, tar.gz and zip readers on arbitrary bytes (the first byte picks the reader): an error
// or a list of entries, never a crash, and every entry a path of normal components inside the
// staging folder, its contents only between the start and the end of a file. The readers feed a
// checking sink directly: no threads, nothing written to disk, the tar uncompressed so that
// mutations reach the tar reader rather than dying in inflate.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "install/extract.h"

namespace {

class CheckingSink : public tw::EntrySink {
 public:
  bool make_dir(std::vector<std::string> components) override {
    check(!in_file_);
    check_path(components);
    return true;
  }
  bool begin_file(std::vector<std::string> components, std::string, FileStyle,
                  std::optional<std::uint32_t>, std::optional<std::int64_t>) override {
    check(!in_file_);
    check_path(components);
    in_file_ = true;
    return true;
  }
  bool write(tw::Chunk data) override {
    check(in_file_);
    bytes_ += data.size();
    return true;
  }
  bool end_file() override {
    check(in_file_);
    in_file_ = false;
    return true;
  }
  bool failed() const override { return false; }

 private:
  static void check(bool ok) {
    if (!ok) std::abort();
  }
  static void check_path(const std::vector<std::string>& components) {
    check(!components.empty());
    for (const auto& c : components) {
      check(!c.empty() && c != "." && c != "..");
      check(c.find_first_of(std::string("/\\:\0", 4)) == std::string::npos);
    }
  }
  bool in_file_ = false;
  std::uint64_t bytes_ = 0;
};

// The zip and tar.gz readers read a descriptor: one file in memory, rewritten per input.
int input_file() {
  static const int fd = [] {
    int made = ::memfd_create("tw-fuzz-archive", MFD_CLOEXEC);
    if (made < 0) std::abort();
    return made;
  }();
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::span<const char> archive(reinterpret_cast<const char*>(data) + 1, size - 1);
  CheckingSink sink;
  switch (data[0] % 3) {
    case 0:
      (void)tw::read_tar_entries(archive, sink);
      break;
    default: {
      const int fd = input_file();
      if (::ftruncate(fd, 0) != 0 ||
          ::pwrite(fd, archive.data(), archive.size(), 0) != static_cast<ssize_t>(archive.size()))
        std::abort();
      if (data[0] % 3 == 1)
        (void)tw::read_zip_entries(fd, sink);
      else
        (void)tw::read_tar_gz_entries(fd, sink);
    }
  }
  return 0;
}

// The tar.gz and zip readers on arbitrary bytes (the first byte picks the kind): an error or an
// extraction, never a crash, and nothing but plain files and folders inside the staging folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "install/extract.h"
#include "base/safe_fs.h"

namespace {

struct Scratch {
  std::filesystem::path root;
  Scratch() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tw-fuzz-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    root = pattern;
  }
};

void check_tree(const std::filesystem::path& dir) {
  for (auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    auto s = e.symlink_status();
    if (!std::filesystem::is_regular_file(s) && !std::filesystem::is_directory(s)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Scratch scratch;
  if (size < 1) return 0;
  const auto staging = scratch.root / "staging";
  const auto archive = scratch.root / "archive";
  tw::remove_path_nofollow(staging);
  ::mkdir(staging.c_str(), 0777);
  {
    tw::UniqueFd out(::open(archive.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666));
    if (::write(out.get(), data + 1, size - 1) != static_cast<ssize_t>(size - 1)) std::abort();
  }
  tw::UniqueFd in(::open(archive.c_str(), O_RDONLY));
  tw::UniqueFd dir(tw::open_directory(staging));
  auto kind = (data[0] & 1) ? tw::ArchiveKind::Zip : tw::ArchiveKind::TarGz;
  (void)tw::extract_archive(in.get(), kind, dir.get(), staging);
  check_tree(scratch.root);
  return 0;
}

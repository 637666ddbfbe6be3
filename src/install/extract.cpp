#include "install/extract.h"

#include "install/entry_writer.h"

namespace tw {

InstallStatus extract_archive(int archive_fd, ArchiveKind kind, int staging_fd,
                              const std::filesystem::path& staging_path) {
  EntryWriter writer(staging_fd, staging_path);
  auto result = kind == ArchiveKind::Zip ? read_zip_entries(archive_fd, writer)
                                         : read_tar_gz_entries(archive_fd, writer);
  // A failure of an earlier entry's writing comes first: entries are handled in order.
  auto written = writer.finish();
  if (!written) return written;
  return result;
}

}  // namespace tw

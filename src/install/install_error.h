#pragma once
// Every failure of an install after its first checks, with the texts the page shows.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/utf8.h"

namespace tw {

struct InstallError {
  enum class Kind {
    DownloadFailed,
    Io,
    SizeMismatch,
    ChecksumMismatch,
    BadSignature,
    UnsafePath,
    UnsupportedEntry,
    ArchiveUnreadable,
    MissingClient,
    Other,
  };
  Kind kind = Kind::Other;
  std::string payload;  // the text payload (for Io already "context: system text")
  std::uint64_t expected_size = 0;
  std::uint64_t got_size = 0;
  std::string expected_digest;
  std::string got_digest;

  static InstallError download_failed(std::string text);
  static InstallError io(std::string_view context, int error_number);
  static InstallError io_text(std::string_view context, std::string_view error_text);
  static InstallError size_mismatch(std::uint64_t expected, std::uint64_t got);
  static InstallError checksum_mismatch(std::string expected, std::string got);
  static InstallError bad_signature(std::string text);
  static InstallError unsafe_path(std::string name);
  static InstallError unsupported_entry(std::string name);
  static InstallError archive_unreadable(std::string text);
  static InstallError missing_client(std::string file_name);
  static InstallError other(std::string text);

  std::string message() const;
};

// A path as text: bytes that are not UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path);

// The system's text for an errno value.
std::string os_error_text(int error_number);

}  // namespace tw

/*
 * Builds InstallError values through one factory per kind and turns them into the texts the page
 * shows. Each factory goes through make, which sets the kind and the payload. The size and
 * checksum kinds leave the payload empty and fill their own fields instead, which message then
 * formats. Io errors carry their final "context: text" in the payload already, so message returns
 * it as is.
 */
#include "install/install_error.h"

#include <fmt/format.h>

#include <cstring>

#include "base/json.h"

namespace tw {

namespace {
// Every other field keeps its default, so each kind reads only the fields its own factory sets.
InstallError make(InstallError::Kind kind, std::string payload) {
  InstallError e;
  e.kind = kind;
  e.payload = std::move(payload);
  return e;
}

}  // namespace

// Goes through native() so the path's raw bytes, not a converted string, reach lossy_utf8.
std::string path_text(const std::filesystem::path& path) {
  return lossy_utf8(path.native());
}

std::string os_error_text(int error_number) {
  // This form of strerror_r returns the text pointer, which need not point into buffer; the text
  // is copied into the returned string before buffer goes out of scope.
  char buffer[256];
  return std::string(strerror_r(error_number, buffer, sizeof buffer));
}

InstallError InstallError::download_failed(std::string text) {
  return make(Kind::DownloadFailed, std::move(text));
}
// The errno value becomes the system's text, so the payload reads as the context, then ": ", then
// that text.
InstallError InstallError::io(std::string_view context, int error_number) {
  return io_text(context, os_error_text(error_number));
}
InstallError InstallError::io_text(std::string_view context, std::string_view error_text) {
  return make(Kind::Io, fmt::format("{}: {}", context, error_text));
}
InstallError InstallError::size_mismatch(std::uint64_t expected, std::uint64_t got) {
  InstallError e = make(Kind::SizeMismatch, {});
  e.expected_size = expected;
  e.got_size = got;
  return e;
}
InstallError InstallError::checksum_mismatch(std::string expected, std::string got) {
  InstallError e = make(Kind::ChecksumMismatch, {});
  e.expected_digest = std::move(expected);
  e.got_digest = std::move(got);
  return e;
}
InstallError InstallError::bad_signature(std::string text) {
  return make(Kind::BadSignature, std::move(text));
}
InstallError InstallError::unsafe_path(std::string name) {
  return make(Kind::UnsafePath, std::move(name));
}
InstallError InstallError::unsupported_entry(std::string name) {
  return make(Kind::UnsupportedEntry, std::move(name));
}
InstallError InstallError::archive_unreadable(std::string text) {
  return make(Kind::ArchiveUnreadable, std::move(text));
}
InstallError InstallError::missing_client(std::string file_name) {
  return make(Kind::MissingClient, std::move(file_name));
}
InstallError InstallError::other(std::string text) {
  return make(Kind::Other, std::move(text));
}

std::string InstallError::message() const {
  switch (kind) {
    case Kind::DownloadFailed:
      return fmt::format("download failed: {}", payload);
    case Kind::Io:
      return payload;
    case Kind::SizeMismatch:
      return fmt::format("download size mismatch: expected {} bytes, got {}", expected_size,
                         got_size);
    case Kind::ChecksumMismatch:
      return fmt::format("checksum mismatch: expected {}, got {}", expected_digest, got_digest);
    case Kind::BadSignature:
      return fmt::format("signature verification failed: {}", payload);
    case Kind::UnsafePath:
      return fmt::format("archive contains an unsafe path: {}", tw::quoted(payload));
    case Kind::UnsupportedEntry:
      return fmt::format("archive contains an unsupported entry (links are not allowed): {}",
                         tw::quoted(payload));
    case Kind::ArchiveUnreadable:
      return fmt::format("archive could not be read: {}", payload);
    case Kind::MissingClient:
      return fmt::format("archive does not contain {} at its root", payload);
    case Kind::Other:
      return payload;
  }
  // Reached only for a kind value outside the enumerators; the switch returns for each named kind.
  return payload;
}

}  // namespace tw

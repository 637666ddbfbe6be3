#include "update/update_install.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/base64.h"
#include "base/data_file.h"
#include "base/json.h"
#include "base/log.h"
#include "base/safe_fs.h"
#include "base/unique_fd.h"
#include "install/cleanup_guard.h"
#include "install/extract.h"
#include "install/install_error.h"
#include "install/part_file_writer.h"
#include "install/verify.h"

namespace tw {
namespace {

Failure<std::string> io_failure(const std::string& context, int error_number) {
  return fail(context + ": " + os_error_text(error_number));
}

// The signature as the manifest carries it: the signature file's text, or that text in base64.
std::string signature_text(std::string_view published) {
  std::string_view trimmed = published;
  while (!trimmed.empty() && (trimmed.back() == '\n' || trimmed.back() == ' ')) {
    trimmed.remove_suffix(1);
  }
  if (trimmed.find('\n') == std::string_view::npos) {
    if (auto decoded = base64_decode(trimmed);
        decoded && decoded->starts_with("untrusted comment:")) {
      return *decoded;
    }
  }
  return std::string(published);
}

Status download_package(const HttpClient& http, const std::string& url,
                        const std::filesystem::path& file, const UpdateEvents& events) {
  ::unlink(file.c_str());  // a stale one of an earlier attempt (a link is removed, not followed)
  UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return io_failure("creating " + path_text(file), errno);
  auto sha = Digest::sha256();
  auto blake = Digest::blake2b512();
  if (!sha || !blake) return fail("SHA-256 is not available");
  PartFileWriter writer(std::move(fd), std::move(*sha), std::move(*blake));

  std::optional<std::string> failure;
  std::uint64_t received = 0;
  HttpRequest request;
  request.url = url;
  auto on_head = [&](const HttpHead& head) {
    if (head.status < 200 || head.status > 299) {
      failure = "download failed: server answered " + status_with_reason(head.status);
      return Flow::Stop;
    }
    if (head.content_length && *head.content_length > UPDATE_PACKAGE_MAX_BYTES) {
      failure = "the update package is larger than " + std::to_string(UPDATE_PACKAGE_MAX_BYTES) +
                " bytes";
      return Flow::Stop;
    }
    if (events.started) events.started(head.content_length);
    return Flow::Continue;
  };
  auto on_chunk = [&](std::span<const char> chunk) {
    received += chunk.size();
    if (received > UPDATE_PACKAGE_MAX_BYTES) {
      failure = "the update package is larger than " + std::to_string(UPDATE_PACKAGE_MAX_BYTES) +
                " bytes";
      return Flow::Stop;
    }
    if (int e = writer.append(chunk.data(), chunk.size())) {
      failure = "writing the update package: " + os_error_text(e);
      return Flow::Stop;
    }
    if (events.progress) events.progress(chunk.size());
    return Flow::Continue;
  };
  auto result = http.stream(request, on_head, on_chunk);
  if (failure) return fail(*failure);
  if (!result) return fail("download failed: " + result.error());
  if (auto done = writer.finish(); !done) {
    return io_failure("writing the update package", done.error());
  }
  return {};
}

// archive_fd is the package whose signature was checked: the bytes unpacked are the bytes verified.
Status unpack_package(int archive_fd, const std::filesystem::path& staging,
                      const FoundUpdate& update) {
  if (::mkdir(staging.c_str(), 0755) != 0)
    return io_failure("creating " + path_text(staging), errno);
  UniqueFd staging_fd(open_directory(staging));
  if (!staging_fd) return io_failure("creating " + path_text(staging), errno);
  if (::lseek(archive_fd, 0, SEEK_SET) != 0) return io_failure("reading the update package", errno);
  if (auto s = extract_archive(archive_fd, ArchiveKind::TarGz, staging_fd.get(), staging); !s) {
    return fail(s.error().message());
  }
  // The package names its own version; one that differs from the published version would be
  // an older launcher under a newer number.
  auto version = read_layout_version(staging_fd.get());
  if (!version) {
    return fail("the update package has no readable version file: " + version.error());
  }
  if (*version != update.version) {
    return fail("the update package holds version " + tw::quoted(*version) +
                ", not the published " + tw::quoted(update.version));
  }
  struct stat st {};
  const std::string program(kLayoutProgramName);
  if (::fstatat(staging_fd.get(), program.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(st.st_mode) || (st.st_mode & S_IXUSR) == 0) {
    return fail("the update package has no program " + program + " at its root");
  }
  if (::syncfs(staging_fd.get()) != 0) return io_failure("syncing " + path_text(staging), errno);
  return {};
}

// Exchanges the staging folder with the launcher's folder in one step; the old copy then sits at
// the staging name. The check found out that the file system can do it; one that cannot any more
// leaves the launcher's folder as it is.
Status swap_in(int parent_fd, const LauncherLayout& layout, const std::string& staging) {
  const std::string folder = layout.folder.filename().string();
  if (::renameat2(parent_fd, staging.c_str(), parent_fd, folder.c_str(), RENAME_EXCHANGE) != 0) {
    const int e = errno;
    if (exchange_unsupported(e)) return fail(exchange_unsupported_text(layout));
    return io_failure("replacing the launcher's folder", e);
  }
  if (int e = fsync_retry(parent_fd))
    log::warn(log::kUpdate, "syncing the folder: {}", os_error_text(e));
  return {};
}

}  // namespace

Status install_update(const HttpClient& http, const FoundUpdate& update,
                      const LauncherLayout& layout, std::string_view public_key,
                      const UpdateEvents& events) {
  // One update at a time per installed copy, whichever launcher process runs it.
  auto parent_fd = lock_update_folder(layout);
  if (!parent_fd) return fail(parent_fd.take_error());
  const std::filesystem::path package = layout.parent / update_download_name();
  const std::filesystem::path staging = layout.parent / update_staging_name();

  CleanupGuard guard;
  guard.push(package);
  guard.push(staging);
  if (int e = remove_tree_at(parent_fd->get(), update_staging_name()); e != 0 && e != ENOENT) {
    return io_failure("removing " + path_text(staging), e);
  }

  if (auto s = download_package(http, update.url, package, events); !s) return s;
  if (events.finished) events.finished();

  // Only the regular file the download wrote: a link or a FIFO planted in its place is refused,
  // never followed or waited on.
  auto opened = open_data_file_at(parent_fd->get(), update_download_name(), O_RDONLY);
  if (!opened) return fail("opening " + path_text(package) + ": " + opened.error().text);
  UniqueFd archive = std::move(opened.value());
  if (auto s = verify_file_signature(archive.get(), public_key, signature_text(update.signature));
      !s) {
    return fail(s.error().message());
  }
  log::info(log::kUpdate, "verified the signature of the launcher update {}", update.version);

  if (auto s = unpack_package(archive.get(), staging, update); !s) return s;
  archive.reset();
  if (auto s = swap_in(parent_fd->get(), layout, update_staging_name()); !s) return s;
  log::info(log::kUpdate, "launcher {} installed at {}", update.version, path_text(layout.folder));
  guard.run_cleanup_guard();  // the old copy, now at the staging name, and the package
  return {};
}

}  // namespace tw

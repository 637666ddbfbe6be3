/*
 * Carries a downloaded build from the part file to an active, recorded version.
 * install_downloaded_build checks the version text and verifies the part file.
 * extract_into_staging then unpacks it into game/<version>.staging through directory descriptors,
 * checks the client and marks it executable, and syncs. activate_staging puts the folder in place,
 * after which state.json is rewritten and old versions pruned. A CleanupGuard holds the part file
 * and the staging path, so any early return removes them, and the success path runs it explicitly
 * at the end.
 */
#include "install/install_step.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/json.h"
#include "base/log.h"
#include "base/safe_fs.h"
#include "base/time_text.h"
#include "install/activate.h"
#include "install/cleanup_guard.h"
#include "install/extract.h"
#include "install/verify.h"
#include "manifest/version.h"

namespace tw {

Result<void, InstallError> make_client_executable(int staging_fd, const std::string& file_name,
                                                  const std::filesystem::path& client_path) {
  // The staging folder holds no links (they are refused), and opening without following one
  // keeps a mode change from ever reaching a file outside it.
  UniqueFd client(
      ::openat(staging_fd, file_name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  struct stat st {};
  if (!client || ::fstat(client.get(), &st) != 0) {
    return fail_with(InstallError::io("reading " + path_text(client_path), errno));
  }
  // Keeps the permission and special bits and adds owner rwx and group and other read and execute:
  // 0644 and 0600 both become 0755, and 04700 becomes 04755.
  if (::fchmod(client.get(), (st.st_mode & 07777) | 0755) != 0) {
    return fail_with(InstallError::io("chmod " + path_text(client_path), errno));
  }
  return {};
}

namespace {

// AT_SYMLINK_NOFOLLOW makes a link with the client's name fail this check even when it points at a
// regular file.
bool is_regular_file_at(int dir_fd, const std::string& name) {
  struct stat st {};
  return ::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

Result<void, InstallError> extract_into_staging(const std::filesystem::path& game_dir,
                                                const std::string& staging_name, int archive_fd,
                                                const BuildInfo& build, ArchiveKind kind,
                                                CleanupGuard& guard) {
  const std::filesystem::path staging = game_dir / staging_name;
  const std::string staging_text = path_text(staging);
  // "game" is entered only when it is a real folder: through a link planted in its place the
  // build would be unpacked, and leftovers removed, wherever the link points.
  std::error_code ec;
  std::filesystem::create_directories(game_dir.parent_path(), ec);
  if (ec) return fail_with(InstallError::io_text("creating " + staging_text, ec.message()));
  UniqueFd game_fd(make_directory_nofollow(game_dir));
  if (!game_fd) return fail_with(InstallError::io("creating " + staging_text, errno));
  // A staging folder left by an earlier run is removed first, so mkdirat below starts from
  // nothing; ENOENT only means there was none.
  if (int e = remove_tree_at(game_fd.get(), staging_name); e != 0 && e != ENOENT) {
    return fail_with(InstallError::io("removing " + staging_text, e));
  }
  // Pushed before the folder exists, so a failure in any step below still has the staging folder
  // removed.
  guard.push(staging);
  if (::mkdirat(game_fd.get(), staging_name.c_str(), 0777) != 0) {
    return fail_with(InstallError::io("creating " + staging_text, errno));
  }
  UniqueFd staging_fd(open_directory_at(game_fd.get(), staging_name));
  if (!staging_fd) return fail_with(InstallError::io("creating " + staging_text, errno));

  // Rewinds so extraction reads the archive from byte 0, whatever offset the descriptor was left
  // at. The read-ahead hint's result is not checked.
  if (::lseek(archive_fd, 0, SEEK_SET) != 0)
    return fail_with(InstallError::io("reading archive", errno));
  ::posix_fadvise(archive_fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  if (auto s = extract_archive(archive_fd, kind, staging_fd.get(), staging); !s) return s;

  // The client must be a regular file at the staging root; a folder or a link by that name counts
  // as missing.
  const std::string client_name = client_file_name(build.platform);
  const std::filesystem::path client_path = staging / client_name;
  if (!is_regular_file_at(staging_fd.get(), client_name)) {
    return fail_with(InstallError::missing_client(client_name));
  }
  if (auto s = make_client_executable(staging_fd.get(), client_name, client_path); !s) return s;

  // Every extracted file and folder reaches the disk before the folder is put in place and
  // state.json names it.
  if (::syncfs(staging_fd.get()) != 0) {
    return fail_with(InstallError::io("syncing " + staging_text, errno));
  }
  return {};
}

std::string quoted_list(const std::vector<std::string>& names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += tw::quoted(names[i]);
  }
  return out + "]";
}

}  // namespace

Result<InstalledState, InstallError> install_downloaded_build(
    const std::filesystem::path& data_dir, const std::filesystem::path& part_file,
    const BuildInfo& build, const ProgressSink& sink, ArchiveKind kind,
    const PartFileDigest* streamed) {
  CleanupGuard guard;
  guard.push(part_file);

  // The version is checked before anything is read or created, since it also names the staging
  // folder: version 1.4.0 unpacks into game/1.4.0.staging.
  if (auto v = parse_version(build.version); !v) {
    return fail_with(InstallError::other(format_manifest_error(v.error())));
  }
  emit(sink, {InstallPhase::Verifying, 0, 0, 0.0});
  auto archive = verify_part_file(part_file, build, sink, streamed);
  if (!archive) return fail_with(archive.error());

  emit(sink, {InstallPhase::Extracting, 0, 0, 0.0});
  const std::filesystem::path game_dir = data_dir / "game";
  const std::string staging_name = build.version + ".staging";
  if (auto s = extract_into_staging(game_dir, staging_name, archive->get(), build, kind, guard);
      !s) {
    return fail_with(s.error());
  }
  // Releases the archive descriptor once extraction no longer needs it.
  archive->reset();
  emit(sink, {InstallPhase::Finalizing, 0, 0, 0.0});

  if (auto s = activate_staging(game_dir, build.version, staging_name); !s) {
    return fail_with(s.error());
  }
  // State is written only after activation, so state.json never names a version folder that is not
  // yet in place.
  const std::filesystem::path state_path = install_state_path(data_dir);
  InstalledState before = warn_unreadable_state(read_install_state(state_path));
  InstalledState state = next_install_state(before, build.version, format_now_rfc3339());
  if (auto s = write_state_atomically(state_path, state); !s) {
    return fail_with(InstallError::io_text("writing state.json", s.error()));
  }
  log::info(log::kInstall, "installed {} at {}", build.version,
            path_text(join_version_dir(data_dir, build.version)));

  // Pruning runs after state.json is written and keeps the versions the new state lists; the
  // removed names are logged as one bracketed list.
  auto pruned = prune_old_versions(game_dir, collect_kept_versions(state));
  if (!pruned.empty()) log::info(log::kInstall, "pruned old versions: {}", quoted_list(pruned));
  // On success the guard runs here as well, removing the part file it holds.
  guard.run_cleanup_guard();
  return state;
}

}  // namespace tw

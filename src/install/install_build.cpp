/*
 * Installs the game build the manifest lists for this platform. install_build_with_key allows one
 * install at a time, through an atomic flag in the process and a data-folder lock across
 * processes, then takes the cached or fetched manifest and the platform asset.
 * download_and_install checks the version and archive kind, recreates the downloads folder,
 * downloads to a .part file and passes it with its digest to install_downloaded_build. Failures
 * are logged and returned as text.
 */
#include "install/install_build.h"

#include <fmt/format.h>

#include <fcntl.h>

#include <chrono>
#include <system_error>

#include "base/data_dir_lock.h"
#include "base/log.h"
#include "base/safe_fs.h"
#include "install/build_info.h"
#include "install/cleanup_guard.h"
#include "install/download.h"
#include "install/game_build_key.h"
#include "install/install_step.h"
#include "manifest/manifest.h"
#include "manifest/version.h"

namespace tw {
namespace {

// Clears the installing flag on every way out of an install that set it.
class InstallingFlag {
 public:
  explicit InstallingFlag(std::atomic<bool>& flag) : flag_(flag) {}
  // Only clears; the caller sets the flag by exchange before constructing this.
  ~InstallingFlag() { flag_.store(false); }
  InstallingFlag(const InstallingFlag&) = delete;
  InstallingFlag& operator=(const InstallingFlag&) = delete;

 private:
  std::atomic<bool>& flag_;
};

const char* archive_extension(ArchiveKind kind) {
  // Any kind other than Zip is named tar.gz.
  return kind == ArchiveKind::Zip ? "zip" : "tar.gz";
}

// Everything after the first checks: every failure here is an InstallError.
Result<InstalledState, InstallError> download_and_install(AppState& st, const BuildInfo& build,
                                                          const PlatformAsset& asset,
                                                          const ProgressSink& sink) {
  // The version is parsed only to reject a bad one before the disk is touched.
  if (auto v = parse_version(build.version); !v) {
    return fail_with(InstallError::other(format_manifest_error(v.error())));
  }
  auto kind = detect_archive_kind(asset);
  if (!kind) return fail_with(InstallError::other(kind.error()));

  const std::filesystem::path downloads = st.data_dir / "downloads";
  {
    // The data folder itself may be a link the player made; "downloads" in it is the
    // launcher's own and is removed, never followed.
    UniqueFd data_fd(::open(st.data_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // If the data folder cannot be opened, nothing is removed here.
    if (data_fd) remove_tree_at(data_fd.get(), "downloads");
  }
  std::error_code ec;
  std::filesystem::create_directories(st.data_dir, ec);
  if (ec) return fail_with(InstallError::io_text("creating " + path_text(downloads), ec.message()));
  if (UniqueFd made(make_directory_nofollow(downloads)); !made) {
    return fail_with(InstallError::io("creating " + path_text(downloads), errno));
  }

  // For example, version 1.2.0, platform linux-x64 and a Zip archive give
  // tarnwick-1.2.0-linux-x64.zip.part.
  const std::filesystem::path part_file =
      downloads / fmt::format("tarnwick-{}-{}.{}.part", build.version, build.platform,
                              archive_extension(*kind));
  CleanupGuard guard;
  // Registered before the download, so a partial file is removed on failure.
  guard.push(part_file);
  log::info(log::kInstall, "downloading {} -> {}", build.url, path_text(part_file));
  const auto started = std::chrono::steady_clock::now();

  auto downloaded = download_build(*st.http, build.url, build.size_bytes, part_file, sink);
  if (!downloaded) {
    guard.run_cleanup_guard();
    return fail_with(downloaded.error());
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  log::info(log::kInstall, "downloaded {} bytes in {:.1f}s", downloaded->bytes, seconds);

  auto state =
      install_downloaded_build(st.data_dir, part_file, build, sink, *kind, &downloaded->digest);
  if (!state) return state;  // the guard runs as it goes out of scope
  // Disarmed only after a successful install, so the guard does not remove the part file then.
  guard.disarm();
  return state;
}

}  // namespace

Result<LauncherStatus> install_build_with_key(AppState& st, ProgressSink sink,
                                              std::string public_key) {
  // exchange returns the old value, so a second call fails; clear_flag comes after, so that call
  // never clears the running install's flag.
  if (st.installing.exchange(true)) return fail(std::string(kInstallAlreadyRunning));
  InstallingFlag clear_flag(st.installing);

  // Only one launcher process on a data folder installs: the one that holds its lock, or, when
  // that process has gone, the one that can take it now.
  std::shared_ptr<const DataDirLock> lock = st.data_dir_lock;
  // A lock the process already holds is reused; otherwise one is taken now and held until return.
  if (!lock) {
    auto taken = DataDirLock::try_acquire(st.data_dir);
    if (!taken) {
      std::string text = fmt::format("{}: {}", kCannotLockDataDir, taken.error());
      log::error(log::kLib, "install failed: {}", text);
      return fail(std::move(text));
    }
    lock = std::move(taken.value());
  }
  // A null lock after a successful try is reported as an install already running.
  if (!lock) return fail(std::string(kInstallAlreadyRunning));

  if (!st.platform) return fail("Tarnwick is not available on this platform.");
  const std::string platform = *st.platform;

  std::optional<GameManifest> manifest = st.manifest.get();
  if (!manifest) {
    auto fetched = fetch_game_manifest(st);
    if (!fetched) return fail(fetched.take_error());
    manifest = std::move(*fetched);
  }
  auto asset = select_platform_asset(manifest->platforms, platform);
  if (!asset) return fail(format_manifest_error(asset.error()));

  // Fields are matched by position to BuildInfo.
  BuildInfo build{manifest->version,    platform,          (*asset)->url,
                  (*asset)->sha256,     (*asset)->minisig, (*asset)->size_bytes,
                  std::move(public_key)};
  log::info(log::kLib, "installing game {}", build.version);

  auto state = download_and_install(st, build, **asset, sink);
  if (!state) {
    std::string text = state.error().message();
    log::error(log::kLib, "install failed: {}", text);
    return fail(std::move(text));
  }
  // The status is built from the manifest used for this install.
  return build_launcher_status(st, StatusOutcome(std::cref(*manifest)));
}

Result<LauncherStatus> install_build(AppState& st, ProgressSink sink) {
  return install_build_with_key(st, std::move(sink), std::string(game_build_public_key()));
}

}  // namespace tw

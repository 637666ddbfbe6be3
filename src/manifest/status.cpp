/*
 * Works out what the game panel shows: the installed version probed from the data folder, the
 * version the fetched manifest publishes, the download size for this platform, and the one action
 * to offer with its message. check_game_status fetches the manifest only for a supported platform
 * and passes either the manifest or the error text to build_launcher_status. That function gathers
 * StatusFacts and lets decide_action choose the action and message. write_launcher_status turns
 * the result into the JSON record the page receives, and get_status_command answers a request with
 * it.
 */
#include "manifest/status.h"

#include <fmt/format.h>

#include "base/log.h"
#include "base/settings.h"
#include "base/utf8.h"
#include "manifest/install_state.h"
#include "manifest/manifest.h"
#include "manifest/platform.h"
#include "manifest/version.h"

namespace tw {
namespace {

Json optional_text(const std::optional<std::string>& value) {
  return value ? Json(*value) : Json(nullptr);
}

std::string optional_log(const std::optional<std::string>& value) {
  return value ? fmt::format("Some({})", tw::quoted(*value)) : "None";
}

// Both texts were accepted by the fetch and the probe, so both parse.
bool orders_above(const std::string& available, const std::string& installed) {
  // If either text fails to parse, the answer is false, so the decision falls through to Play
  // rather than Update.
  auto a = parse_version(available);
  auto i = parse_version(installed);
  // This uses the full operator<=>, build metadata included, so available "1.0.0+b" orders above
  // installed "1.0.0+a" and offers an update.
  return a && i && *a > *i;
}

}  // namespace

const char* action_json_name(StatusAction action) {
  switch (action) {
    case StatusAction::Install:
      return "install";
    case StatusAction::Update:
      return "update";
    case StatusAction::Play:
      return "play";
    case StatusAction::Retry:
      return "retry";
    case StatusAction::Unavailable:
      // Unavailable breaks to the shared return below, so any value outside the named cases also
      // gets "unavailable".
      break;
  }
  return "unavailable";
}

const char* action_log_name(StatusAction action) {
  switch (action) {
    case StatusAction::Install:
      return "Install";
    case StatusAction::Update:
      return "Update";
    case StatusAction::Play:
      return "Play";
    case StatusAction::Retry:
      return "Retry";
    case StatusAction::Unavailable:
      break;
  }
  return "Unavailable";
}

Json write_launcher_status(const LauncherStatus& s) {
  Json j = Json::object();
  j["launcherVersion"] = s.launcher_version;
  j["platform"] = optional_text(s.platform);
  j["installedVersion"] = optional_text(s.installed_version);
  j["availableVersion"] = optional_text(s.available_version);
  j["downloadBytes"] = s.download_bytes ? Json(*s.download_bytes) : Json(nullptr);
  j["online"] = s.online;
  j["action"] = action_json_name(s.action);
  j["message"] = s.message;
  j["dataDir"] = s.data_dir;
  j["playerName"] = optional_text(s.player_name);
  return j;
}

ActionAndMessage decide_action(const StatusFacts& f) {
  // The checks run in a fixed order: an unsupported platform wins over a fetch error, a fetch
  // error wins over a missing build, and only a fetched manifest with a build reaches the
  // install-or-update comparison. With an installed version, each failure still offers Play.
  if (!f.platform_supported)
    return {StatusAction::Unavailable, "Tarnwick is not available on this platform."};
  if (f.fetch_error) {
    if (f.installed)
      return {StatusAction::Play,
              fmt::format("Offline. You can still play version {}; matches run on this computer.",
                          *f.installed)};
    return {StatusAction::Retry,
            fmt::format("Couldn't check for the game ({}). Check your internet connection and "
                        "try again. Tarnwick must be downloaded once before it can be played "
                        "offline.",
                        *f.fetch_error)};
  }
  if (f.no_build_error) {
    if (f.installed)
      return {StatusAction::Play,
              fmt::format("No download for this platform right now. Version {} is ready to play.",
                          *f.installed)};
    return {StatusAction::Retry, fmt::format("No download available: {}", *f.no_build_error)};
  }
  // build_launcher_status sets available whenever there is no fetch error; for any other caller,
  // value_or puts the empty text into the messages.
  const std::string available = f.available.value_or("");
  if (!f.installed)
    return {StatusAction::Install, fmt::format("Version {} is ready to install.", available)};
  // Example: installed "1.2.0" with available "1.3.0" gives Update "1.2.0 → 1.3.0". Installed
  // "1.3.0" with available "1.2.0" gives "Up to date", because a lower published version is never
  // offered.
  if (orders_above(available, *f.installed))
    return {StatusAction::Update,
            fmt::format("Update available: {} \u2192 {}.", *f.installed, available)};
  return {StatusAction::Play, "Up to date. Ready to play."};
}

LauncherStatus build_launcher_status(const AppState& st, const StatusOutcome& outcome) {
  LauncherStatus status;
  const std::optional<std::string> platform = supported_platform(st);
  StatusFacts facts;
  facts.platform_supported = platform.has_value();
  // Without a supported platform nothing is probed, so installed stays none; decide_action returns
  // Unavailable before reading it.
  if (platform) facts.installed = probe_installed_version(st.data_dir, *platform);

  // The string alternative means there is no manifest, so online stays false and available stays
  // none.
  if (const auto* error = std::get_if<std::string>(&outcome)) {
    facts.fetch_error = *error;
  } else {
    const GameManifest& manifest = std::get<0>(outcome).get();
    status.online = true;
    facts.available = manifest.version;
    if (platform) {
      auto asset = select_platform_asset(manifest.platforms, *platform);
      if (asset) {
        // download_bytes is set only when this platform has an asset. Otherwise the selector's
        // error becomes the no-build text, which decide_action turns into Retry, or Play when a
        // version is installed.
        status.download_bytes = (*asset)->size_bytes;
      } else {
        facts.no_build_error = format_manifest_error(asset.error());
      }
    }
  }
  // online is forced off for an unsupported platform even when a manifest was passed in.
  if (!platform) status.online = false;

  auto [action, message] = decide_action(facts);
  status.platform = platform;
  status.installed_version = facts.installed;
  status.available_version = facts.available;
  status.action = action;
  status.message = std::move(message);
  status.data_dir = lossy_utf8(st.data_dir.native());
  // player_name is read from the data folder's settings on every build, whatever the fetch
  // outcome.
  status.player_name = read_settings(st.data_dir).player_name;
  return status;
}

LauncherStatus check_game_status(AppState& st) {
  LauncherStatus status;
  // No network request is made here. The fixed text only fills fetch_error, and decide_action's
  // platform check returns Unavailable before that text is used.
  if (!supported_platform(st)) {
    status = build_launcher_status(st, StatusOutcome{std::string("unsupported platform")});
  } else {
    auto manifest = fetch_game_manifest(st);
    // The reference_wrapper points into the local manifest, which lives until the end of this
    // block and so outlasts build_launcher_status.
    status = manifest ? build_launcher_status(st, StatusOutcome{std::cref(*manifest)})
                      : build_launcher_status(st, StatusOutcome{manifest.error()});
  }
  log::info(log::kLib, "status: installed={} available={} action={}",
            optional_log(status.installed_version), optional_log(status.available_version),
            action_log_name(status.action));
  return status;
}

void get_status_command(shell::CommandRequest request, AppState& st) {
  request.resolve(write_launcher_status(check_game_status(st)));
}

}  // namespace tw

#pragma once
// The one launcher state shared by every command, task and callback. Fixed fields never change
// after start-up; each changing slot has its own lock, held only to copy, take or store.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/guarded.h"
#include "base/http_client.h"
#include "base/notice.h"
#include "base/runtime.h"
#include "state/game_manifest.h"
#include "state/pending_sign_in.h"

namespace tw {

class ApiClient;  // the account API client library (src/client)
class DataDirLock;
namespace shell {
class FollowedCommand;
}

struct AppState {
  std::shared_ptr<HttpClient> http;
  std::filesystem::path data_dir;
  std::optional<std::string> platform;  // none: an unsupported platform
  std::string manifest_url;
  Guarded<std::optional<GameManifest>> manifest;
  std::shared_ptr<const ApiClient> api;
  std::string api_base;
  Guarded<std::optional<PendingSignIn>> pending_sign_in;
  // The number of the next browser sign-in attempt; the first is 1.
  std::atomic<std::uint64_t> next_sign_in_attempt{1};
  Guarded<std::optional<Notice>> pending_notice;
  std::atomic<bool> installing{false};
  // The page's install_game while it runs, for a page loaded again meanwhile to follow.
  Guarded<std::shared_ptr<shell::FollowedCommand>> running_install;
  // The async run time that carries the spawned commands and all HTTP traffic.
  std::shared_ptr<Runtime> runtime;
  // The lock on data_dir when this process holds it (lib/data_dir_lock.h); null when another
  // launcher process uses the same data folder, which then must not install.
  std::shared_ptr<const DataDirLock> data_dir_lock;
  bool holds_data_dir_lock() const { return data_dir_lock != nullptr; }
  // Variables start-up set only for the launcher's own window; the game does not inherit them.
  std::vector<std::string> window_only_environment;
};

}  // namespace tw

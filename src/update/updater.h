#pragma once
// The self-updater service behind the page's commands "plugin:updater|check" and
// "plugin:updater|download_and_install". It keeps the update its last check found, with the
// package address and signature: the page never supplies either, and an install of an update
// that no check found is refused. An update that this launcher is installing, or has installed
// and not yet restarted into, is what a page loaded again meanwhile finds and follows: it is
// installed once and the page that follows it restarts the launcher.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/guarded.h"
#include "base/http_client.h"
#include "base/json.h"
#include "base/result.h"
#include "base/runtime.h"
#include "shell/followed_command.h"
#include "shell/shell.h"
#include "update/update_check.h"

namespace tw {

inline constexpr std::string_view kNoUpdateFound = "no launcher update was found by a check";
inline constexpr std::string_view kUpdateRunning = "a launcher update is already being installed";

class Updater {
 public:
  struct Settings {
    std::vector<std::string> endpoints;
    std::string public_key;  // the text of a minisign public-key file
    std::string current_version;
    std::filesystem::path program;  // the path the program was started from
  };

  // From the "updater" service settings: "endpoints" (texts) and "pubkey" (base64 of the
  // public-key file's text).
  static Result<Settings> settings_from_config(const Json& updater, std::string current_version,
                                               std::filesystem::path program);

  Updater(Settings settings, std::shared_ptr<HttpClient> http, std::shared_ptr<Runtime> runtime);

  // True when the command is one of the updater's (answered later, from the run time).
  bool handle(shell::CommandRequest request);

 private:
  // An update being installed, or installed and waiting for the restart.
  struct Underway {
    FoundUpdate update;
    std::shared_ptr<shell::FollowedCommand> command;
  };

  void check(shell::CommandRequest request);
  bool answer_underway(shell::CommandRequest& request);
  void download_and_install(shell::CommandRequest request);

  Settings settings_;
  std::shared_ptr<HttpClient> http_;
  std::shared_ptr<Runtime> runtime_;
  Guarded<std::optional<FoundUpdate>> found_;
  Guarded<std::optional<Underway>> underway_;
};

}  // namespace tw

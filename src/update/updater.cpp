#include "update/updater.h"

#include <chrono>

#include "base/base64.h"
#include "base/log.h"
#include "update/launcher_layout.h"
#include "update/update_install.h"
#include "update/update_preflight.h"

namespace tw {
namespace {

constexpr std::string_view kCheck = "plugin:updater|check";
constexpr std::string_view kDownloadAndInstall = "plugin:updater|download_and_install";

// The "timeout" argument in milliseconds; none when absent or null.
std::optional<std::optional<std::chrono::milliseconds>> timeout_arg(
    shell::CommandRequest& request) {
  const Json& args = request.args();
  auto it = args.is_object() ? args.find("timeout") : args.end();
  if (!args.is_object() || it == args.end() || it->is_null()) {
    return std::optional<std::chrono::milliseconds>();
  }
  if (!it->is_number() || it->get<double>() < 0 || it->get<double>() > 86'400'000.0) {
    request.reject("command " + tw::quoted(kCheck) + ": argument " + tw::quoted("timeout") +
                   " must be a number of milliseconds");
    return std::nullopt;
  }
  return std::optional(std::chrono::milliseconds(static_cast<std::int64_t>(it->get<double>())));
}

Json event_message(std::string_view name, Json data) {
  Json message = Json::object();
  message["event"] = std::string(name);
  if (!data.is_null()) message["data"] = std::move(data);
  return message;
}

Json update_answer(const FoundUpdate& update) {
  Json answer = Json::object();
  answer["version"] = update.version;
  answer["currentVersion"] = update.current_version;
  return answer;
}

// The download's events as a page that joins it needs them: the length, the bytes so far as
// one chunk, and whether the download is complete.
class UpdateProgress {
 public:
  explicit UpdateProgress(std::shared_ptr<shell::FollowedCommand> command)
      : command_(std::move(command)) {}

  void started(std::optional<std::uint64_t> length) {
    Json data = Json::object();
    data["contentLength"] = length ? Json(*length) : Json(nullptr);
    started_ = event_message("Started", std::move(data));
    command_->send(started_, catch_up());
  }
  void progress(std::uint64_t chunk) {
    received_ += chunk;
    command_->send(event_message("Progress", Json::object({{"chunkLength", chunk}})), catch_up());
  }
  void finished() {
    finished_ = true;
    command_->send(event_message("Finished", nullptr), catch_up());
  }

 private:
  std::vector<Json> catch_up() const {
    std::vector<Json> messages;
    if (!started_.is_null()) messages.push_back(started_);
    if (received_ > 0)
      messages.push_back(event_message("Progress", Json::object({{"chunkLength", received_}})));
    if (finished_) messages.push_back(event_message("Finished", nullptr));
    return messages;
  }

  std::shared_ptr<shell::FollowedCommand> command_;
  Json started_;
  std::uint64_t received_ = 0;
  bool finished_ = false;
};

}  // namespace

Result<Updater::Settings> Updater::settings_from_config(const Json& updater,
                                                        std::string current_version,
                                                        std::filesystem::path program) {
  Settings settings;
  settings.current_version = std::move(current_version);
  settings.program = std::move(program);
  if (!updater.is_object()) return fail("the updater has no settings");
  if (auto endpoints = updater.find("endpoints");
      endpoints != updater.end() && endpoints->is_array()) {
    for (const auto& e : *endpoints)
      if (e.is_string()) settings.endpoints.push_back(e.get<std::string>());
  }
  auto pubkey = updater.find("pubkey");
  if (pubkey == updater.end() || !pubkey->is_string()) return fail("the updater has no key");
  auto key = base64_decode(pubkey->get<std::string>());
  if (!key) return fail("the updater's key is not base64");
  settings.public_key = std::move(*key);
  return settings;
}

Updater::Updater(Settings settings, std::shared_ptr<HttpClient> http,
                 std::shared_ptr<Runtime> runtime)
    : settings_(std::move(settings)), http_(std::move(http)), runtime_(std::move(runtime)) {}

bool Updater::handle(shell::CommandRequest request) {
  if (request.name() == kCheck) {
    check(std::move(request));
    return true;
  }
  if (request.name() == kDownloadAndInstall) {
    download_and_install(std::move(request));
    return true;
  }
  return false;
}

// The update this launcher is installing or has installed answers the check at once: a page
// loaded again meanwhile follows it instead of finding this launcher's own lock in the way.
bool Updater::answer_underway(shell::CommandRequest& request) {
  auto underway = underway_.get();
  if (!underway) return false;
  if (underway->command->finished()) {
    log::info(log::kUpdate, "launcher update {} is installed; it starts when the launcher restarts",
              tw::quoted(underway->update.version));
  } else {
    log::info(log::kUpdate, "launcher update {} is being installed; the page follows it",
              tw::quoted(underway->update.version));
  }
  request.resolve(update_answer(underway->update));
  return true;
}

void Updater::check(shell::CommandRequest request) {
  auto timeout = timeout_arg(request);
  if (!timeout) return;
  if (answer_underway(request)) return;
  runtime_->spawn([this, request = std::move(request), limit = *timeout]() mutable {
    // No time-out (or 0): only the HTTP client's own limits, within a day.
    const std::chrono::milliseconds whole =
        limit && limit->count() > 0 ? *limit : std::chrono::milliseconds(std::chrono::hours(24));
    auto found = check_for_update(*http_, settings_.endpoints, settings_.current_version, whole);
    if (!found) {
      found_.set(std::nullopt);
      return request.reject(found.error());
    }
    if (!*found) {
      found_.set(std::nullopt);
      return request.resolve(nullptr);
    }
    // An update this copy cannot apply is an error now, not a half-done install later.
    auto layout = find_launcher_layout(settings_.program);
    Status applies =
        layout ? refuse_update_installed_already(**found, *layout) : fail(layout.error());
    if (applies) applies = probe_folder_exchange(*layout);
    if (!applies) {
      found_.set(std::nullopt);
      return request.reject(applies.error());
    }
    Json answer = update_answer(**found);
    log::info(log::kUpdate, "launcher update {} found (current {})", tw::quoted((*found)->version),
              (*found)->current_version);
    found_.set(std::move(*found));
    request.resolve(std::move(answer));  // the last use of the updater in this task
  });
}

void Updater::download_and_install(shell::CommandRequest request) {
  auto channel = request.channel_arg("onEvent");
  if (!channel) return;
  auto version = request.optional_string_arg("version");
  if (!version) return;
  auto update = found_.get();
  std::shared_ptr<shell::FollowedCommand> command;
  // Decided under the slot's lock: one install at a time, and a page loaded again during it
  // follows that one.
  enum class Road { Follow, AnotherRuns, NotFound, Start };
  const Road road = underway_.with([&](std::optional<Underway>& slot) {
    if (slot) {
      command = slot->command;
      return *version && **version != slot->update.version ? Road::AnotherRuns : Road::Follow;
    }
    if (!update || (*version && **version != update->version)) return Road::NotFound;
    command = std::make_shared<shell::FollowedCommand>(request, *channel);
    slot = Underway{*update, command};
    return Road::Start;
  });
  if (road == Road::Follow) return command->follow(std::move(request), *channel);
  if (road == Road::AnotherRuns) return request.reject(std::string(kUpdateRunning));
  if (road == Road::NotFound) return request.reject(std::string(kNoUpdateFound));
  // The download holds its thread until the package is in: the blocking pool's work.
  runtime_->spawn_blocking([this, command, update = *update]() mutable {
    Status installed = [&]() -> Status {
      auto layout = find_launcher_layout(settings_.program);
      if (!layout) return fail(layout.error());
      UpdateProgress progress(command);
      UpdateEvents events;
      events.started = [&progress](std::optional<std::uint64_t> length) {
        progress.started(length);
      };
      events.progress = [&progress](std::uint64_t chunk) { progress.progress(chunk); };
      events.finished = [&progress] { progress.finished(); };
      return install_update(*http_, update, *layout, settings_.public_key, events);
    }();
    // Settled before the pages have their answers, on which one of them may restart.
    if (!installed) {
      log::error(log::kUpdate, "launcher update {} failed: {}", tw::quoted(update.version),
                 installed.error());
      underway_.set(std::nullopt);  // a later check may try again
    } else {
      found_.set(std::nullopt);  // installed: what stays underway waits for the restart
    }
    command->finish(installed ? Result<Json>(Json(nullptr)) : fail(installed.error()));
  });
}

}  // namespace tw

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

void Updater::check(shell::CommandRequest request) {
  auto timeout = timeout_arg(request);
  if (!timeout) return;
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
    Json answer = Json::object();
    answer["version"] = (*found)->version;
    answer["currentVersion"] = (*found)->current_version;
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
  if (!update || (*version && **version != update->version)) {
    return request.reject(std::string(kNoUpdateFound));
  }
  if (installing_.exchange(true)) return request.reject(std::string(kUpdateRunning));
  // The download holds its thread until the package is in: the blocking pool's work.
  runtime_->spawn_blocking(
      [this, request = std::move(request), channel = *channel, update = *update]() mutable {
        // Nothing of the updater is touched once the page has its answer.
        auto finish = [this, &request](Status outcome) {
          if (outcome) found_.set(std::nullopt);
          installing_.store(false);
          if (outcome) return request.resolve(nullptr);
          request.reject(outcome.error());
        };
        auto layout = find_launcher_layout(settings_.program);
        if (!layout) return finish(fail(layout.error()));
        UpdateEvents events;
        events.started = [&channel](std::optional<std::uint64_t> length) {
          Json data = Json::object();
          data["contentLength"] = length ? Json(*length) : Json(nullptr);
          channel.send(event_message("Started", std::move(data)));
        };
        events.progress = [&channel](std::uint64_t chunk) {
          channel.send(event_message("Progress", Json::object({{"chunkLength", chunk}})));
        };
        events.finished = [&channel] { channel.send(event_message("Finished", nullptr)); };
        auto installed = install_update(*http_, update, *layout, settings_.public_key, events);
        if (!installed) {
          log::error(log::kUpdate, "launcher update {} failed: {}", tw::quoted(update.version),
                     installed.error());
        }
        finish(std::move(installed));
      });
}

}  // namespace tw

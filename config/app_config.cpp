/*
 * Builds the fixed settings the launcher's window shell starts from. launcher_app_config gathers
 * identity, the single window from main_window_config, both content security policies, page build
 * paths, icons and two plugin entries: a custom URL scheme and the updater. The updater entry
 * holds an endpoint from the default manifest base and the update-verifying key in base64.
 * override_updater_endpoint can later replace that endpoint in a built config. build_app_context
 * joins that config with the package data, the caller's page tables and the default window icon.
 */
#include "config/app_config.h"

#include <openssl/evp.h>

#include <vector>

#include "base/constants.h"
#include "base/env.h"
#include "config/deployment.h"
#include "config/updater_key.h"
#include "shell/origins.h"

namespace tw {
namespace {

constexpr std::string_view kDevServer = "http://localhost:1420/";
constexpr std::string_view kDevSocket = "ws://localhost:1420";

// EVP_EncodeBlock writes 4 characters per started 3-byte group plus a closing NUL, so 32 bytes
// need 4*11+1 = 45 bytes. The returned count leaves out the NUL.
std::string base64(std::string_view bytes) {
  std::vector<unsigned char> out(4 * ((bytes.size() + 2) / 3) + 1);
  int n = EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  return std::string(reinterpret_cast<const char*>(out.data()), static_cast<std::size_t>(n));
}

}  // namespace

std::string release_content_security_policy() {
  // The release policy limits connections to the IPC scheme and the shell's IPC origin, and
  // forbids framing and form posts.
  return "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
         "font-src 'self'; connect-src ipc: " +
         std::string(shell::kIpcOrigin) +
         "; object-src 'none'; base-uri 'none'; frame-ancestors 'none'; form-action 'none'";
}

std::string development_content_security_policy() {
  // The development policy also allows inline styles and the dev server's websocket. It drops the
  // frame-ancestors and form-action rules.
  return "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
         "img-src 'self' data:; font-src 'self'; connect-src ipc: " +
         std::string(shell::kIpcOrigin) + " " + std::string(kDevSocket) +
         "; object-src 'none'; base-uri 'none'";
}

std::string updater_public_key() {
  return base64(launcher_update_public_key());
}

Json updater_settings(std::string_view endpoint) {
  Json updater = Json::object();
  updater["endpoints"] = Json::array({std::string(endpoint)});
  updater["pubkey"] = updater_public_key();
  updater["windows"] = Json::object({{"installMode", "passive"}});
  return updater;
}

bool override_updater_endpoint(shell::AppConfig& config, const std::string& endpoint) {
  // An entry that is present but not a JSON object is refused like a missing one, so the result is
  // false and nothing changes.
  auto it = config.plugins.find("updater");
  if (it == config.plugins.end() || !it->is_object()) return false;
  (*it)["endpoints"] = Json::array({endpoint});
  return true;
}

shell::WindowConfig main_window_config() {
  shell::WindowConfig window;
  window.label = "main";
  window.url = "index.html";
  window.title = std::string(kGameDisplayName);
  // A fixed 960 by 600 window that cannot be resized or maximized.
  window.width = 960;
  window.height = 600;
  window.center = true;
  window.resizable = false;
  window.maximizable = false;
  window.minimizable = true;
  window.closable = true;
  window.create = true;
  window.visible = true;
  window.focus = true;
  window.decorations = true;
  window.drag_drop_enabled = true;
  window.background_color = shell::Rgba{13, 11, 9, 255};
  return window;
}

shell::AppConfig launcher_app_config() {
  shell::AppConfig config;
  config.product_name = std::string(kLauncherDisplayName);
  config.main_binary_name = "TarnwickLauncher";
  config.version = std::string(LAUNCHER_VERSION);
  config.identifier = std::string(kAppIdentifier);
  config.windows = {main_window_config()};
  config.csp = release_content_security_policy();
  config.dev_csp = development_content_security_policy();
  config.dev_url = std::string(kDevServer);
  config.frontend_dist = "../dist";
  config.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                         "icons/icon.icns", "icons/icon.ico"};
  config.plugins = Json::object();
  config.plugins["deep-link"] =
      Json::object({{"desktop", Json::object({{"schemes", Json::array({"tarnwick"})}})}});
  // The built-in endpoint comes from the default manifest base; override_updater_endpoint replaces
  // it when start-up asks for another.
  config.plugins["updater"] = updater_settings(launcher_manifest_url(DEFAULT_MANIFEST_BASE));
  return config;
}

shell::PackageInfo launcher_package_info() {
  shell::PackageInfo package;
  package.name = std::string(kLauncherDisplayName);
  package.version = std::string(LAUNCHER_VERSION);
  package.authors = "Tarnwick";
  package.description = "Tarnwick game launcher";
  package.package_name = "tarnwick-launcher";
  return package;
}

shell::AppContext build_app_context(shell::PageTables page) {
  shell::AppContext context;
  context.config = launcher_app_config();
  context.package = launcher_package_info();
  context.page = std::move(page);
  context.default_window_icon_png = default_window_icon_rgba();
  return context;
}

}  // namespace tw

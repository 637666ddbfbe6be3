#pragma once
// The launcher's fixed application configuration: identity, the window "main", the page's
// content security policies, page build settings, bundle icons, service settings (URL scheme,
// updater), package information and the default window icon.
#include <span>
#include <string>
#include <string_view>

#include "shell/app_context.h"

namespace tw {

// The whole context the window shell is built from, around the page tables of the program.
shell::AppContext build_app_context(shell::PageTables page);

shell::AppConfig launcher_app_config();
shell::PackageInfo launcher_package_info();
shell::WindowConfig main_window_config();

std::string release_content_security_policy();
std::string development_content_security_policy();

// base64 of the minisign public-key file text that verifies launcher updates.
std::string updater_public_key();
// The "updater" service settings with this one endpoint.
Json updater_settings(std::string_view endpoint);

// Start-up's override: when the configuration has an "updater" entry, its "endpoints" becomes
// exactly [endpoint] and the answer is true; without the entry nothing changes.
bool override_updater_endpoint(shell::AppConfig& config, const std::string& endpoint);

// 32 by 32 pixels, RGBA with 8 bits per channel, fully transparent corners.
std::string_view default_window_icon_rgba();

}  // namespace tw

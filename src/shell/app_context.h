#pragma once
// The application context the window shell is built from: the launcher's fixed configuration,
// its package information and the tables made when the program is built (page files, script
// hashes, allowed commands).
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace tw::shell {

struct Rgba {
  std::uint8_t red = 0, green = 0, blue = 0, alpha = 255;
};

struct WindowConfig {
  std::string label;
  std::string url;
  std::string title;
  double width = 800;
  double height = 600;
  bool center = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool create = true;
  bool visible = true;
  bool focus = true;
  bool decorations = true;
  bool drag_drop_enabled = true;
  Rgba background_color;
};

struct AppConfig {
  std::string product_name;
  std::string main_binary_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  std::string csp;      // the release policy, before the shell adds its hashes and tokens
  std::string dev_csp;  // only while the page comes from the development server
  std::string dev_url;
  std::string frontend_dist;
  std::vector<std::string> bundle_icons;
  Json plugins = Json::object();  // service name to its settings ("deep-link", "updater")
};

struct PackageInfo {
  std::string name;
  std::string version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// One embedded page file: its path ("/index.html") and its brotli-compressed bytes.
struct PageFile {
  std::string_view path;
  std::string_view brotli;
};

struct PageTables {
  std::span<const PageFile> files;
  std::vector<std::string> script_hashes;                       // for every page
  std::map<std::string, std::vector<std::string>> page_hashes;  // per HTML page (inline parts)
  std::vector<std::string> allowed_commands;                    // granted to the window "main"
};

struct AppContext {
  AppConfig config;
  PackageInfo package;
  PageTables page;
  std::string_view default_window_icon_png;
};

}  // namespace tw::shell

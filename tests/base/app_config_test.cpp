/*
 * Pins the launcher's application settings as launcher_app_config and build_app_context produce
 * them: window, bundle and package fields, both content security policies, the plugin settings and
 * the default window icon. The updater public key is checked against the key file in the source
 * tree through a small local base64 decoder. override_updater_endpoint is shown to change only the
 * endpoint list.
 */
#include "config/app_config.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "config/deployment.h"
#include "support/temp_dir.h"

namespace tw {
namespace {

// Decodes with OpenSSL's EVP_DecodeBlock into a buffer as long as the input, which is enough
// because base64 decoding shrinks text to three quarters.
std::string unbase64(const std::string& text) {
  std::string out(text.size(), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  EXPECT_GE(n, 0);
  out.resize(static_cast<std::size_t>(n));
  // EVP_DecodeBlock counts the padding as zero bytes.
  for (auto it = text.rbegin(); it != text.rend() && *it == '='; ++it) out.pop_back();
  return out;
}

TEST(AppConfig, IdentityWindowAndPackage) {
  auto context = build_app_context({});
  const auto& config = context.config;
  EXPECT_EQ(config.product_name, "Tarnwick Launcher");
  EXPECT_EQ(config.main_binary_name, "TarnwickLauncher");
  EXPECT_EQ(config.version, "0.3.0");
  EXPECT_EQ(config.identifier, "com.tarnwick.launcher");
  ASSERT_EQ(config.windows.size(), 1u);
  const auto& w = config.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Tarnwick");
  EXPECT_EQ(w.width, 960.0);
  EXPECT_EQ(w.height, 600.0);
  EXPECT_TRUE(w.center);
  EXPECT_FALSE(w.resizable);
  EXPECT_FALSE(w.maximizable);
  EXPECT_TRUE(w.minimizable && w.closable && w.create && w.visible && w.focus && w.decorations &&
              w.drag_drop_enabled);
  EXPECT_EQ(w.background_color.red, 13);
  EXPECT_EQ(w.background_color.green, 11);
  EXPECT_EQ(w.background_color.blue, 9);
  EXPECT_EQ(w.background_color.alpha, 255);
  EXPECT_EQ(config.dev_url, "http://localhost:1420/");
  EXPECT_EQ(config.frontend_dist, "../dist");
  EXPECT_EQ(config.bundle_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                           "icons/128x128@2x.png",
                                                           "icons/icon.icns", "icons/icon.ico"}));
  // Each listed icon must exist as a regular file under the source config folder.
  for (const auto& icon : config.bundle_icons) {
    EXPECT_TRUE(
        std::filesystem::is_regular_file(std::filesystem::path(TW_SOURCE_DIR) / "config" / icon))
        << icon;
  }
  EXPECT_EQ(context.package.name, "Tarnwick Launcher");
  EXPECT_EQ(context.package.version, "0.3.0");
  EXPECT_EQ(context.package.authors, "Tarnwick");
  EXPECT_EQ(context.package.description, "Tarnwick game launcher");
  EXPECT_EQ(context.package.package_name, "tarnwick-launcher");
}

TEST(AppConfig, ContentSecurityPolicies) {
  auto config = launcher_app_config();
  EXPECT_EQ(config.csp,
            "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
            "font-src 'self'; connect-src ipc: http://ipc.localhost; object-src 'none'; "
            "base-uri 'none'; frame-ancestors 'none'; form-action 'none'");
  EXPECT_EQ(config.dev_csp,
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
            "img-src 'self' data:; font-src 'self'; connect-src ipc: http://ipc.localhost "
            "ws://localhost:1420; object-src 'none'; base-uri 'none'");
}

TEST(AppConfig, ServiceSettings) {
  auto config = launcher_app_config();
  ASSERT_EQ(config.plugins.size(), 2u);
  EXPECT_EQ(to_compact_json(config.plugins["deep-link"]),
            R"({"desktop":{"schemes":["tarnwick"]}})");
  const Json& updater = config.plugins["updater"];
  std::vector<std::string> keys;
  // Collects the keys in the order the object yields them, so the check covers both the exact set
  // and that order.
  for (const auto& [key, value] : updater.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"endpoints", "pubkey", "windows"}));
  EXPECT_EQ(updater["endpoints"],
            Json::array({std::string(DEFAULT_MANIFEST_BASE) + "/launcher-version.json"}));
  EXPECT_EQ(to_compact_json(updater["windows"]), R"({"installMode":"passive"})");
  const std::string pubkey = updater["pubkey"];
  EXPECT_EQ(pubkey.size(), 152u);
  const std::string key_text = test::read_file(TW_SOURCE_DIR "/config/keys/launcher-update.pub");
  // The pubkey setting is the base64 of the whole key file text, comment line included.
  EXPECT_EQ(unbase64(pubkey), key_text);
  EXPECT_TRUE(key_text.starts_with("untrusted comment: minisign public key "));
}

TEST(AppConfig, UpdaterEndpointOverride) {
  auto config = launcher_app_config();
  const Json pubkey = config.plugins["updater"]["pubkey"];
  // Only the endpoint list is replaced; the key and the install mode are checked unchanged.
  EXPECT_TRUE(override_updater_endpoint(config, "http://127.0.0.1:9/launcher-version.json"));
  EXPECT_EQ(config.plugins["updater"]["endpoints"],
            Json::array({"http://127.0.0.1:9/launcher-version.json"}));
  EXPECT_EQ(config.plugins["updater"]["pubkey"], pubkey);
  EXPECT_EQ(config.plugins["updater"]["windows"]["installMode"], "passive");

  config.plugins.erase("updater");
  const Json before = config.plugins;
  // Without an updater entry the override reports false and leaves every plugin setting as it was.
  EXPECT_FALSE(override_updater_endpoint(config, "http://x/launcher-version.json"));
  EXPECT_EQ(config.plugins, before);
}

TEST(AppConfig, DefaultWindowIconIsRaw32By32WithTransparentCorners) {
  auto icon = default_window_icon_rgba();
  // 32 × 32 pixels × 4 bytes is 4096; the alpha of pixel (x, y) sits at (y × 32 + x) × 4 + 3, so
  // (31, 31) reads the last byte, 4095.
  ASSERT_EQ(icon.size(), 4096u);
  auto alpha = [&](int x, int y) { return static_cast<unsigned char>(icon[(y * 32 + x) * 4 + 3]); };
  EXPECT_EQ(alpha(0, 0), 0);
  EXPECT_EQ(alpha(31, 0), 0);
  EXPECT_EQ(alpha(0, 31), 0);
  EXPECT_EQ(alpha(31, 31), 0);
  EXPECT_EQ(alpha(16, 16), 255);
  // The context's icon field holds these same raw bytes.
  EXPECT_EQ(build_app_context({}).default_window_icon_png, icon);
}

}  // namespace
}  // namespace tw

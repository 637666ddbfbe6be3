#include "shell/private_session.h"

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include <gio/gio.h>

#include "base/log.h"
#include "support/temp_dir.h"

namespace tw::shell::testing {
namespace {

class KeepingLogger : public log::Logger {
 public:
  explicit KeepingLogger(PrivateSession& session) : session_(session) {}
  bool enabled(log::Level, std::string_view) const override { return true; }
  void log(log::Level level, std::string_view target, std::string_view message) override {
    const char* name = level == log::Level::Error  ? "ERROR"
                       : level == log::Level::Warn ? "WARN"
                                                   : "INFO";
    std::fprintf(stderr, "[log] %s %.*s: %.*s\n", name, static_cast<int>(target.size()),
                 target.data(), static_cast<int>(message.size()), message.data());
    session_.add({name, std::string(target), std::string(message)});
  }
  void flush() override {}

 private:
  PrivateSession& session_;
};

// Services that the private session bus starts for the window (the accessibility bus) get the
// same folders, or they would write under the real home folder.
void point_bus_services_at() {
  if (!g_getenv("DBUS_SESSION_BUS_ADDRESS")) return;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return;
  GVariantBuilder env;
  g_variant_builder_init(&env, G_VARIANT_TYPE("a{ss}"));
  for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME",
                           "XDG_STATE_HOME", "GSETTINGS_BACKEND", "NO_AT_BRIDGE"})
    g_variant_builder_add(&env, "{ss}", name, g_getenv(name));
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "UpdateActivationEnvironment", g_variant_new("(a{ss})", &env), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (reply) g_variant_unref(reply);
  g_object_unref(bus);
}

// The session's folder goes, with everything in it, when the program ends: gtest's main returns
// also when tests fail.
const std::filesystem::path& session_folder() {
  static const test::TempDir folder;
  return folder.path();
}

// Made before main, so GLib reads these folders and never the real ones.
const bool kSessionReady = (PrivateSession::get(), true);

}  // namespace

PrivateSession& PrivateSession::get() {
  static PrivateSession& session = *new PrivateSession;
  return session;
}

PrivateSession::PrivateSession() {
  root_ = session_folder().string();
  for (const char* sub : {"/home", "/data", "/config", "/cache", "/state", "/runtime"})
    std::filesystem::create_directories(root_ + sub);
  std::filesystem::permissions(root_ + "/runtime", std::filesystem::perms::owner_all);
  setenv("HOME", (root_ + "/home").c_str(), 1);
  setenv("XDG_DATA_HOME", (root_ + "/data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root_ + "/config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (root_ + "/cache").c_str(), 1);
  setenv("XDG_STATE_HOME", (root_ + "/state").c_str(), 1);
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  // No accessibility bus and no dconf: both would write under the real home folder.
  setenv("NO_AT_BRIDGE", "1", 1);
  setenv("GSETTINGS_BACKEND", "memory", 1);
  point_bus_services_at();
  log::install(std::make_unique<KeepingLogger>(*this), log::Level::Info);
}

std::vector<LogRecord> PrivateSession::records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

void PrivateSession::clear_records() {
  std::lock_guard lock(mutex_);
  records_.clear();
}

void PrivateSession::add(LogRecord record) {
  std::lock_guard lock(mutex_);
  records_.push_back(std::move(record));
}

}  // namespace tw::shell::testing

/*
 * Installs a GLib structured log writer that maps each message's level flags to a facade level,
 * picks its domain and text from the fields, and passes them on to log::write.
 */
#include "base/glib_log_bridge.h"

#include <glib.h>

#include <mutex>
#include <string>

namespace tw {
namespace {

log::Level level_of(GLogLevelFlags flags) {
  if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) return log::Level::Error;
  if (flags & G_LOG_LEVEL_WARNING) return log::Level::Warn;
  if (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) return log::Level::Info;
  // DEBUG and any flags not matched above.
  return log::Level::Debug;
}

GLogWriterOutput write_to_facade(GLogLevelFlags flags, const GLogField* fields, gsize count,
                                 gpointer) {
  const log::Level level = level_of(flags);
  // Disabled levels return before the fields are scanned; the message still counts as handled.
  if (!log::level_enabled(level)) return G_LOG_WRITER_HANDLED;
  const char* domain = nullptr;
  std::string message;
  for (gsize i = 0; i < count; ++i) {
    const GLogField& field = fields[i];
    if (g_strcmp0(field.key, "GLIB_DOMAIN") == 0) {
      domain = static_cast<const char*>(field.value);
    } else if (g_strcmp0(field.key, "MESSAGE") == 0) {
      // A negative length marks a NUL-terminated value.
      message = field.length < 0 ? std::string(static_cast<const char*>(field.value))
                                 : std::string(static_cast<const char*>(field.value),
                                               static_cast<std::size_t>(field.length));
    }
  }
  log::write(level, glib_target(domain), message);
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

std::string_view glib_target(const char* domain) {
  return domain && *domain ? std::string_view(domain) : std::string_view("glib");
}

void install_glib_log_bridge() {
  static std::once_flag once;
  // call_once keeps repeated or concurrent calls from installing the writer twice.
  std::call_once(once, [] { g_log_set_writer_func(&write_to_facade, nullptr, nullptr); });
}

}  // namespace tw

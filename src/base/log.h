#pragma once
// The logging facade: records with a level and a target go to the one installed logger.
// Call sites use tw::log::info(target, "format {}", args...). Debug and Trace records are
// dropped before they reach the logger (the maximum level is Info).
#include <fmt/format.h>

#include <memory>
#include <string>
#include <string_view>

namespace tw::log {

enum class Level { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// The launcher's own targets.
inline constexpr std::string_view kLib = "tarnwick_launcher_lib";
inline constexpr std::string_view kInstall = "tarnwick_launcher_lib::install";
inline constexpr std::string_view kAccount = "tarnwick_launcher_lib::account";
inline constexpr std::string_view kLanguages = "tarnwick_launcher_lib::languages";
inline constexpr std::string_view kLaunch = "tarnwick_launcher_lib::launch";
inline constexpr std::string_view kUpdate = "tarnwick_launcher_lib::update";
inline constexpr std::string_view kUi = "tarnwick_launcher::ui";

class Logger {
 public:
  virtual ~Logger() = default;
  virtual bool enabled(Level level, std::string_view target) const = 0;
  virtual void log(Level level, std::string_view target, std::string_view message) = 0;
  virtual void flush() = 0;
};

// Installs the process's only logger; later calls are ignored. Before it, records go nowhere.
void install(std::unique_ptr<Logger> logger, Level max_level = Level::Info);

// Sends one record to the installed logger when its level is within the maximum level.
void write(Level level, std::string_view target, std::string_view message);
bool level_enabled(Level level);

template <class... A>
void error(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  if (level_enabled(Level::Error))
    write(Level::Error, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void warn(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  if (level_enabled(Level::Warn)) write(Level::Warn, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void info(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  if (level_enabled(Level::Info)) write(Level::Info, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void debug(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  if (level_enabled(Level::Debug))
    write(Level::Debug, target, fmt::format(f, std::forward<A>(a)...));
}

}  // namespace tw::log

/*
 * Routes each named page command either to a task on the state's run time or to a function run at
 * once on the calling thread, and answers the request from there. dispatch_command matches the
 * name; spawn and run_inline both look up the managed AppState first and reject the request when
 * it is missing, while log_message, open_page and open_website need no state. The two settings
 * commands read settings.json, change one field, and write the file back only when that field
 * changed.
 */
#include "app/commands.h"

#include <fmt/format.h>

#include <array>
#include <functional>

#include "account/account_commands.h"
#include "base/constants.h"
#include "base/log.h"
#include "base/settings.h"
#include "base/text.h"
#include "base/utf8.h"
#include "config/deployment.h"
#include "install/install_command.h"
#include "languages/languages.h"
#include "launch/launch.h"
#include "manifest/status.h"
#include "state/app_state.h"

namespace tw {
namespace {

using shell::CommandRequest;
// application/x-www-form-urlencoded, as a query value.
std::string form_encode(std::string_view text) {
  // Letters, digits and * - . _ pass unchanged, a space becomes '+', and every other byte, each
  // byte of a multibyte UTF-8 character included, becomes %XX in upper-case hex: "a b/é" gives
  // "a+b%2F%C3%A9".
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' ||
        c == '-' || c == '.' || c == '_') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

// Success resolves the request with null; failure rejects it with the status's error text.
void answer_status(CommandRequest& request, const Status& status) {
  if (status) {
    request.resolve(nullptr);
  } else {
    request.reject(status.error());
  }
}

enum class Pool { Workers, Blocking };

// The workers carry calls that end within the HTTP client's time-outs; a command that holds its
// thread for minutes goes to the blocking pool, so on a machine of one core the workers stay free
// for a sign-in, the account status and the game status while it runs.
void spawn(CommandRequest request, void (*command)(CommandRequest, AppState&),
           Pool pool = Pool::Workers) {
  AppState* st = request.app().state<AppState>();
  if (!st) return request.reject(shell::AppHandle::state_missing_error<AppState>());
  // The task owns the moved request and holds the state as a plain pointer, so the command gets
  // the request by value on the run-time thread.
  auto task = [request = std::move(request), command, st]() mutable {
    command(std::move(request), *st);
  };
  if (pool == Pool::Blocking) {
    st->runtime->spawn_blocking(std::move(task));
  } else {
    st->runtime->spawn(std::move(task));
  }
}

void log_message(CommandRequest& request) {
  auto level = request.string_arg("level");
  if (!level) return;
  auto message = request.string_arg("message");
  if (!message) return;
  // Any level other than "error" or "warn", an unknown one included, is written as Info.
  log::Level record_level = *level == "error"  ? log::Level::Error
                            : *level == "warn" ? log::Level::Warn
                                               : log::Level::Info;
  // The page's text is cut to MAX_LOG_MESSAGE_CHARS scalar values before it reaches the log.
  log::write(record_level, log::kUi, truncate_scalars(*message, MAX_LOG_MESSAGE_CHARS));
  request.resolve(nullptr);
}

void set_player_name(CommandRequest& request, AppState& st) {
  auto raw = request.string_arg("name");
  if (!raw) return;
  // The name is cleaned and then trimmed, and both checks apply to that result; the length counts
  // scalar values, not bytes, so 18 accented letters pass.
  std::string name(trim_unicode_white_space(clean_player_name(*raw)));
  if (name.empty()) return request.reject("Please enter a player name.");
  if (count_scalar_values(name) > MAX_PLAYER_NAME_CHARS)
    return request.reject(
        fmt::format("Player names can be at most {} characters.", MAX_PLAYER_NAME_CHARS));
  // A settings file that cannot be read starts from default settings, so a save then writes those
  // defaults with the new name.
  auto read = read_settings_file(st.data_dir);
  Settings settings = read ? *read : Settings{};
  // An unchanged name resolves without writing, but only when the file was read.
  if (read && settings.player_name == name) return request.resolve(name);
  settings.player_name = name;
  if (auto written = write_settings(settings_path(st.data_dir), settings); !written) {
    log::error(log::kLib, "saving settings.json failed: {}", written.error());
    return request.reject(fmt::format("Could not save the player name: {}", written.error()));
  }
  log::info(log::kLib, "player name set to {}", tw::quoted(name));
  request.resolve(name);
}

void set_language(CommandRequest& request, AppState& st) {
  // An absent argument returns at once; a null code means automatic and leaves chosen empty, as
  // does a blank one.
  auto code = request.optional_string_arg("code");
  if (!code) return;
  const auto list = build_language_list(st.data_dir);
  std::optional<std::string> chosen;
  if (*code) {
    std::string trimmed(trim_unicode_white_space(**code));
    if (!trimmed.empty()) {
      // A listed code matches regardless of ASCII case and the list's own spelling is stored, so
      // "EN-us" becomes "en-US" when the list holds "en-US"; an unlisted but valid tag is kept as
      // typed.
      for (const auto& language : list) {
        if (equal_ignoring_ascii_case(language.code, trimmed)) {
          chosen = language.code;
          break;
        }
      }
      if (!chosen && is_valid_language_tag(trimmed)) chosen = trimmed;
      if (!chosen) return request.reject("\"" + trimmed + "\" is not a language code.");
    }
  }
  auto read = read_settings_file(st.data_dir);
  Settings settings = read ? *read : Settings{};
  auto answer = [&] { return chosen ? Json(*chosen) : Json(nullptr); };
  // Equal values, both empty included, resolve without writing; the answer is the stored code or
  // null.
  if (settings.language == chosen) return request.resolve(answer());
  settings.language = chosen;
  if (auto written = write_settings(settings_path(st.data_dir), settings); !written) {
    log::error(log::kLib, "saving settings.json failed: {}", written.error());
    return request.reject(fmt::format("Could not save the language: {}", written.error()));
  }
  log::info(log::kLib, "language set to {}", tw::quoted(chosen.value_or("automatic")));
  request.resolve(answer());
}

void get_languages(CommandRequest& request, AppState& st) {
  auto selected = load_language_setting(st.data_dir);
  request.resolve(write_language_list(selected, build_language_list(st.data_dir)));
}

void open_page(CommandRequest& request) {
  auto page = request.string_arg("page");
  if (!page) return;
  std::string url;
  if (*page == "account") {
    url = fmt::format("{}/", ACCOUNT_SITE);
  } else if (*page == "store") {
    // The store page searches for the game's display name, form-encoded as the term.
    url = fmt::format("{}/search/?term={}", STORE_BASE, form_encode(kGameDisplayName));
  } else {
    return request.reject(fmt::format("unknown page {}", tw::quoted(*page)));
  }
  answer_status(request, open_in_browser(request.app(), url));
}

void open_website(CommandRequest& request) {
  answer_status(request, open_in_browser(request.app(), std::string(WEBSITE)));
}

void play_game(CommandRequest& request, AppState& st) {
  // With no override passed, the game starts with the launcher's own settings; the launcher asks
  // the app to exit only once the start succeeded.
  auto launched = launch_game(st, std::nullopt);
  if (!launched) return request.reject(launched.error());
  log::info(log::kLib, "exiting launcher after game start");
  request.app().exit(0);
  request.resolve(nullptr);
}

void account_cancel(CommandRequest& request, AppState& st) {
  // The one-shot sender is taken out under the lock, so only one cancel fires it; a later cancel
  // finds it gone and just resolves.
  auto cancel = st.pending_sign_in.with([](std::optional<PendingSignIn>& pending) {
    std::optional<OneShotSender> taken;
    if (pending && pending->cancel) taken = std::exchange(pending->cancel, std::nullopt);
    return taken;
  });
  // Fired after the lock is released.
  if (cancel) std::move(*cancel).fire();
  request.resolve(nullptr);
}

void account_reopen(CommandRequest& request, AppState& st) {
  // The URL is copied under the lock and the browser opened after it.
  auto url = st.pending_sign_in.with([](const std::optional<PendingSignIn>& pending) {
    return pending ? std::optional<std::string>(pending->sign_in_url) : std::nullopt;
  });
  if (!url) return request.reject("No sign-in is waiting.");
  answer_status(request, open_in_browser(request.app(), *url));
}

using Inline = void (*)(CommandRequest&, AppState&);

// Same state lookup as spawn, but the command runs on this thread and borrows the request.
void run_inline(CommandRequest& request, Inline command) {
  AppState* st = request.app().state<AppState>();
  if (!st) return request.reject(shell::AppHandle::state_missing_error<AppState>());
  command(request, *st);
}

}  // namespace

// Each byte that is not a continuation byte (10xxxxxx) starts a scalar; when the one after
// max_chars starts, the text is cut before it. "héllo" with 2 keeps "hé" (3 bytes); max_chars 0
// gives an empty text.
std::string truncate_scalars(const std::string& text, std::size_t max_chars) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (count == max_chars) return text.substr(0, i);
      ++count;
    }
  }
  return text;
}

Status open_in_browser(shell::AppHandle& app, const std::string& url) {
  return app.open_url(url);
}

bool dispatch_command(CommandRequest request) {
  const std::string& name = request.name();
  // Each matching line runs its call, then yields true through the comma operator; install_game
  // alone goes to the blocking pool.
  if (name == "get_status") return spawn(std::move(request), get_status_command), true;
  if (name == "install_game")
    return spawn(std::move(request), install_game_command, Pool::Blocking), true;
  if (name == "account_status") return spawn(std::move(request), account_status_command), true;
  if (name == "account_sign_out") return spawn(std::move(request), account_sign_out_command), true;
  if (name == "account_sign_in") return spawn(std::move(request), account_sign_in_command), true;
  if (name == "get_languages") return run_inline(request, get_languages), true;
  if (name == "set_language") return run_inline(request, set_language), true;
  if (name == "set_player_name") return run_inline(request, set_player_name), true;
  if (name == "log_message") return log_message(request), true;
  if (name == "open_page") return open_page(request), true;
  if (name == "open_website") return open_website(request), true;
  if (name == "play_game") return run_inline(request, play_game), true;
  if (name == "account_cancel") return run_inline(request, account_cancel), true;
  if (name == "account_reopen") return run_inline(request, account_reopen), true;
  return false;
}

}  // namespace tw

#include "launch/links.h"

#include "base/log.h"
#include "launch/launch.h"
#include "shell/window_focus.h"
#include "state/app_state.h"

namespace tw {

namespace {

bool is_ascii_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The normal form of an absolute URL (the scheme in lower case), or none when the text has no
// valid scheme. The launcher only needs the scheme normalised: the link handler reads the rest.
std::optional<std::string> normalise_url(const std::string& text) {
  std::size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0 || !is_ascii_alpha(text[0])) return std::nullopt;
  for (std::size_t i = 1; i < colon; ++i) {
    char c = text[i];
    if (!is_ascii_alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.')
      return std::nullopt;
  }
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x21 || u == 0x7f) return std::nullopt;  // no blanks or controls inside a URL
  }
  std::string out = text;
  for (std::size_t i = 0; i < colon; ++i)
    if (out[i] >= 'A' && out[i] <= 'Z') out[i] = static_cast<char>(out[i] + 32);
  return out;
}

}  // namespace

Status emit_notice_event(shell::AppHandle& app, const Notice& notice) {
  return app.emit_to("main", "notice", write_notice(notice));
}

void handle_link(shell::AppHandle& app, const std::string& link) {
  auto parsed = parse_deep_link(link);
  if (!parsed) {
    log::warn(log::kLib, "ignoring link {}", link);
    return;
  }
  log::info(log::kLib, "link {}", deep_link_log_text(*parsed));
  if (parsed->kind == DeepLink::Kind::Account) {
    focus_main_window(app);
    return;
  }
  AppState* st = app.state<AppState>();
  if (!st) {
    log::error(log::kLib, "{}", shell::AppHandle::state_missing_error<AppState>());
    return;
  }
  auto launched = launch_game(*st, canonical_replay_url(*parsed));
  if (launched) {
    log::info(log::kLib, "exiting launcher after starting the replay");
    app.exit(0);
    return;
  }
  Notice notice = new_notice(NoticeTone::Error, "Couldn't open the replay: " + launched.error());
  (void)emit_notice_event(app, notice);  // the stored copy still reaches the page
  st->pending_notice.set(notice);
  focus_main_window(app);
}

void on_deep_link_urls(shell::AppHandle& app, const Json& payload) {
  // The payload is JSON text; an already decoded array is taken as it is.
  Json urls = payload;
  if (payload.is_string()) {
    auto decoded = parse_json_strict(payload.get<std::string>());
    if (!decoded) return;
    urls = std::move(*decoded);
  }
  if (!urls.is_array()) return;
  std::vector<std::string> links;
  for (const auto& item : urls) {
    if (!item.is_string()) return;
    auto url = normalise_url(item.get<std::string>());
    if (!url) return;
    links.push_back(std::move(*url));
  }
  for (const auto& link : links) handle_link(app, link);
}

}  // namespace tw

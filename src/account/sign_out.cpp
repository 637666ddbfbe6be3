#include "account/sign_out.h"

#include "state/app_state.h"
#include "base/log.h"

namespace tw {

Result<AccountStatus> account_sign_out(AppState& state) {
  auto path = session_file_path();
  if (!path) return fail(path.take_error());
  auto loaded = load_session_file(*path);  // a read error counts as no file
  Notice notice = new_notice(NoticeTone::Info, std::string(SIGNED_OUT_TEXT));
  if (loaded && loaded->has_value()) {
    auto result = state.api->with_token((*loaded)->refresh_token).sign_out();
    if (!result && !is_session_ended(result.error())) {
      log::warn(log::kAccount, "sign out: {}", format_api_error(result.error()));
      notice = new_notice(NoticeTone::Info, std::string(SIGNED_OUT_LOCALLY_TEXT));
    }
  }
  if (auto removed = delete_session_file(*path); !removed) {
    log::error(log::kAccount, "cannot remove {}: {}", path->string(), removed.error());
    notice = new_notice(NoticeTone::Error, "Couldn't delete the saved sign-in: " + removed.error());
  } else {
    log::info(log::kAccount, "signed out");
  }
  return signed_out_status(std::move(notice));
}

}  // namespace tw

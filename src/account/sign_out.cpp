#include "account/sign_out.h"

#include "base/log.h"
#include "state/app_state.h"

namespace tw {
namespace {

Status as_status(Result<bool> removed) {
  if (!removed) return fail(removed.take_error());
  return {};
}

}  // namespace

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
  // A sign-in saved while SignOut ran is not the one being signed out: only the file that still
  // holds the token read above is removed.
  Status removed = loaded && loaded->has_value()
                       ? as_status(delete_session_file_if_current(*path, (*loaded)->refresh_token))
                       : delete_session_file(*path);
  if (!removed) {
    log::error(log::kAccount, "cannot remove {}: {}", path->string(), removed.error());
    notice = new_notice(NoticeTone::Error, "Couldn't delete the saved sign-in: " + removed.error());
  } else {
    log::info(log::kAccount, "signed out");
  }
  return signed_out_status(std::move(notice));
}

}  // namespace tw

/*
 * Turns the page's account commands into calls on the account logic. answer() rejects the request
 * with the error text or resolves it with the status written as JSON. Sign-in's final result
 * arrives later through emit_account_event.
 */
#include "account/account_commands.h"

#include "account/browser_sign_in.h"
#include "account/sign_out.h"

namespace tw {
namespace {

void answer(shell::CommandRequest& request, Result<AccountStatus> status) {
  if (!status) {
    request.reject(status.take_error());
    return;
  }
  request.resolve(write_account_status(*status));
}

}  // namespace

void account_status_command(shell::CommandRequest request, AppState& st) {
  answer(request, account_status(st));
}

void account_sign_out_command(shell::CommandRequest request, AppState& st) {
  answer(request, account_sign_out(st));
}

void account_sign_in_command(shell::CommandRequest request, AppState& st) {
  auto register_account = request.bool_arg("register");
  // A missing or non-boolean "register" argument returns here without going through answer.
  if (!register_account) return;
  auto intent = *register_account ? SignInIntent::Register : SignInIntent::SignIn;
  answer(request, account_sign_in(request.app_ptr(), st, intent));
}

Status emit_account_event(shell::AppHandle& app, const AccountStatus& status) {
  return app.emit_to("main", "account", write_account_status(status));
}

}  // namespace tw

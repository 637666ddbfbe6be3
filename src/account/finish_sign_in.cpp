/*
 * Finishes a browser sign-in by waiting on a strand for the first of three events. These are a
 * loopback return or a closed channel, a launcher-side cancel, and the timeout. Only the first
 * event taken counts; later wakes do nothing. Its handling moves to a worker, which may exchange
 * the code with the API and write the sign-in file. That worker clears the pending slot only if it
 * still holds this attempt, then sends the "account" event and focuses the main window. Handlers
 * hold the task through shared_from_this, and the readiness callbacks hold it only weakly.
 */
#include "account/finish_sign_in.h"

#include <fmt/format.h>

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <random>

#include "account/account_commands.h"
#include "account/account_status.h"
#include "account/session_file.h"
#include "base/json.h"
#include "base/log.h"
#include "base/text.h"
#include "shell/window_focus.h"
#include "state/app_state.h"

namespace tw {
namespace {

enum class EventKind { ChannelClosed, Cancel, TimerEnded, Return };

struct Event {
  EventKind kind = EventKind::ChannelClosed;
  // Filled only for Return, the one kind that carries a browser connection.
  std::optional<LoopbackCallback> callback;  // for Return
};

Notice error_notice(std::string text) {
  return new_notice(NoticeTone::Error, std::move(text));
}
Notice info_notice(std::string text) {
  return new_notice(NoticeTone::Info, std::move(text));
}

// A page is written, its result ignored, and the connection closed.
void answer_page(LoopbackCallback& callback, std::string_view page) {
  (void)write_loopback_response(callback.connection, OK_STATUS, page);
  // The socket is closed whether or not the page was written; close errors are dropped.
  asio::error_code ignored;
  callback.connection.socket().close(ignored);
}

std::string finish_failure_text(const ApiError& error) {
  // The error reason is checked before the status code, so an "account_unavailable" reason wins
  // even on a timeout code.
  const std::string reason = error_reason(error.message);
  if (reason == "account_unavailable")
    return "This account can't sign in right now. Check it on the account site.";
  if (reason == "code_invalid")
    return "The browser's confirmation was refused: it belongs to a sign-in started elsewhere, "
           "was already used, or came too late. Start again here.";
  if (error.code == ErrorCode::DeadlineExceeded || error.code == ErrorCode::Unavailable)
    return "Couldn't reach the account server to finish signing in. Start again.";
  return "The account server refused the sign-in. Start again.";
}

// Every failure answers the browser with the not-signed-in page. The signed-in page is sent only
// after the session file is written, so the browser never reports success for a sign-in the game
// can't use.
AccountStatus finish_with_code(const FinishSignInInputs& in, LoopbackCallback& callback) {
  const std::string& code = callback.result.text;
  FinishBrowserSignInRequest request{code, in.verifier};
  auto reply = in.client.finish_browser_sign_in(request);
  if (!reply) {
    log::warn(log::kAccount, "finish browser sign-in: {}",
              redact(format_api_error(reply.error()), {code, in.verifier}));
    answer_page(callback, NOT_SIGNED_IN_PAGE);
    return signed_out_status(error_notice(finish_failure_text(reply.error())));
  }
  if (!reply->session) {
    answer_page(callback, NOT_SIGNED_IN_PAGE);
    return signed_out_status(error_notice("The account server sent no session. Start again."));
  }
  const Session& session = *reply->session;
  SessionFile saved = session_from_sign_in(in.api_base, session);
  if (auto written = write_session_file(in.session_path, saved); !written) {
    log::error(log::kAccount, "cannot write {}: {}", in.session_path.string(), written.error());
    answer_page(callback, NOT_SIGNED_IN_PAGE);
    return signed_out_status(error_notice(
        "Signed in, but the sign-in couldn't be saved for the game: " + written.error()));
  }
  answer_page(callback, SIGNED_IN_PAGE);
  // A session without an account gives empty fields. The name then comes from the saved file, and
  // the missing access makes the state NoAccess.
  const Account account = session.account.value_or(Account{});
  const std::string name =
      account_shown_name(account.display_name, account.tag).value_or(shown_name(saved));
  log::info(log::kAccount, "browser sign-in done: {} (new account: {})", name,
            reply->new_account ? "true" : "false");
  std::string text = reply->new_account ? fmt::format("Account created: signed in as {}.", name)
                                        : fmt::format("Signed in as {}.", name);
  return account_status_from_account(saved, account, new_notice(NoticeTone::Ok, std::move(text)));
}

AccountStatus outcome_of(const FinishSignInInputs& in, Event& event) {
  // The three launcher-side kinds never touch the callback; only Return reaches the browser result
  // below.
  switch (event.kind) {
    case EventKind::ChannelClosed:
      return signed_out_status(error_notice("The local sign-in port closed. Try again."));
    case EventKind::Cancel:
      log::info(log::kAccount, "browser sign-in cancelled in the launcher");
      return signed_out_status(info_notice("Sign-in cancelled."));
    case EventKind::TimerEnded:
      log::info(log::kAccount, "browser sign-in expired in the launcher");
      return signed_out_status(error_notice(std::string(SIGN_IN_EXPIRED_TEXT)));
    case EventKind::Return:
      break;
  }
  LoopbackCallback& callback = *event.callback;
  const CallbackResult& result = callback.result;
  switch (result.kind) {
    case CallbackResult::Kind::Cancelled:
      log::info(log::kAccount, "browser sign-in cancelled on the confirmation page");
      answer_page(callback, NOT_SIGNED_IN_PAGE);
      return signed_out_status(
          info_notice("Sign-in cancelled in the browser. You are not signed in."));
    case CallbackResult::Kind::Error:
      // Quoted: the text is the browser's raw query bytes.
      log::info(log::kAccount, "browser sign-in came back with error {}", tw::quoted(result.text));
      answer_page(callback, NOT_SIGNED_IN_PAGE);
      // An "expired" error from the browser gets the same text as the launcher's own timeout.
      if (result.text == "expired")
        return signed_out_status(error_notice(std::string(SIGN_IN_EXPIRED_TEXT)));
      return signed_out_status(
          error_notice("The browser came back without signing in. Start again."));
    case CallbackResult::Kind::Code:
      break;
  }
  return finish_with_code(in, callback);
}

// The three-way wait on the event loop. Every handler runs on the strand; nothing here blocks.
class FinishTask : public std::enable_shared_from_this<FinishTask> {
 public:
  // server_ is built from in_.server, so it relies on in_ being declared before server_. The timer
  // is bound to the strand, so its handler runs there too.
  FinishTask(Runtime& runtime, FinishSignInInputs inputs)
      : runtime_(runtime),
        in_(std::move(inputs)),
        server_(std::move(in_.server)),
        strand_(asio::make_strand(runtime.io())),
        timer_(strand_) {}

  void spawn() {
    // Posting makes first_run start on the strand; make_shared must already own the task for
    // shared_from_this.
    asio::post(strand_, [self = shared_from_this()] { self->first_run(); });
  }

 private:
  void first_run() {
    // The timeout counts from when the task first runs on the strand, not from when the command
    // answered.
    timer_.expires_after(in_.timeout);  // the limit counts from here
    timer_.async_wait([self = shared_from_this()](const asio::error_code& ec) {
      // A timer cancelled by take completes with an error, so timer_ended_ stays false; the wake
      // that follows returns at once.
      if (!ec) self->timer_ended_ = true;
      self->wake();
    });
    // The callbacks held by the server and the cancel receiver hold only a weak pointer, so the
    // task can end without them firing.
    std::weak_ptr<FinishTask> weak = weak_from_this();
    auto poke = [weak] {
      if (auto self = weak.lock()) asio::post(self->strand_, [self] { self->wake(); });
    };
    server_->on_ready(poke);
    in_.cancel.on_ready(poke);
    // This first check catches a return or cancel that was already ready before the callbacks were
    // set.
    wake();
  }

  // Looks at the three in a cyclic order from a random start, so that none is preferred.
  void wake() {
    if (taken_) return;
    // With first = 2 the order is timer, server, cancel; with first = 0 it is server, cancel,
    // timer.
    const int first = std::uniform_int_distribution<int>(0, 2)(random_);
    for (int i = 0; i < 3; ++i) {
      switch ((first + i) % 3) {
        case 0: {
          auto received = server_->try_receive();
          if (auto* callback = std::get_if<LoopbackCallback>(&received))
            return take(Event{EventKind::Return, std::move(*callback)});
          if (std::holds_alternative<LoopbackServer::Closed>(received))
            return take(Event{EventKind::ChannelClosed, std::nullopt});
          // Nothing received yet: the next source is checked.
          break;
        }
        case 1:
          if (in_.cancel.ready()) return take(Event{EventKind::Cancel, std::nullopt});
          break;
        default:
          if (timer_ended_) return take(Event{EventKind::TimerEnded, std::nullopt});
          break;
      }
    }
  }

  void take(Event event) {
    // Setting taken_ turns every later wake into a no-op, so exactly one event is handled.
    taken_ = true;
    timer_.cancel();
    server_->on_ready(nullptr);
    auto held = std::make_shared<Event>(std::move(event));
    // finish calls the API and writes the session file, so it runs on a worker through
    // runtime_.spawn rather than on the strand.
    runtime_.spawn([self = shared_from_this(), held] { self->finish(*held); });
  }

  // On a worker: the event's handling, then the tail.
  void finish(Event& event) {
    AccountStatus status = outcome_of(in_, event);
    event.callback.reset();
    // Ending the server after the event's handling means any later browser return finds the port
    // closed.
    server_.reset();  // the port stops accepting; queued and later returns get no answer
    // With no app state there is no slot to clear; the event and focus still follow.
    if (AppState* st = in_.app->state<AppState>()) {
      auto cleared = st->pending_sign_in.with([&](std::optional<PendingSignIn>& slot) {
        std::optional<PendingSignIn> own;
        // A slot that belongs to a newer attempt is left alone.
        if (slot && slot->attempt == in_.attempt) own = std::exchange(slot, std::nullopt);
        return own;
      });
      cleared.reset();  // outside the lock: a cancel sending end still there ends here
    }
    (void)emit_account_event(*in_.app, status);
    // The window is focused after the event is sent, so the page already holds the result when the
    // user returns from the browser.
    focus_main_window(*in_.app);
  }

  Runtime& runtime_;
  FinishSignInInputs in_;
  std::optional<LoopbackServer> server_;
  asio::strand<asio::io_context::executor_type> strand_;
  asio::steady_timer timer_;
  bool timer_ended_ = false;
  bool taken_ = false;
  // Seeded separately for each task, so the first source checked varies from wake to wake.
  std::minstd_rand random_{std::random_device{}()};
};

}  // namespace

void spawn_finish_browser_sign_in(Runtime& runtime, FinishSignInInputs inputs) {
  // The task must be owned by a shared_ptr before spawn, which calls shared_from_this.
  std::make_shared<FinishTask>(runtime, std::move(inputs))->spawn();
}

}  // namespace tw

/*
 * Routes each bridge message from a page. receive parses strict JSON and decides trust from the
 * token, the sender's origin and the main-window label. It logs reports and refuses malformed or
 * disallowed commands; otherwise it builds a CommandRequest whose PageResponder answers through
 * the sender's PageQueue, tagged with the page number current at receipt. run_builtin handles the
 * version, updater, restart and event commands before the launcher's handler gets a turn, and
 * anything neither takes is rejected as unknown. Channel handles in arguments become Channels that
 * push into that same queue, so answers and channel messages keep one order.
 */
#include "shell/ipc_router.h"

#include <atomic>

#include "base/log.h"
#include "shell/shell_errors.h"

namespace tw::shell {
namespace {

constexpr std::string_view kLogTarget = "tarnwick_shell::page";

// Holds the queue weakly, so a channel kept after the window is gone neither keeps the queue alive
// nor sends anything; the queue itself also drops pushes tagged with a page that is no longer
// current.
class PageChannelSink : public Channel::Sink {
 public:
  PageChannelSink(std::weak_ptr<PageQueue> queue, std::uint64_t page, std::uint64_t id)
      : queue_(std::move(queue)), page_(page), id_(id) {}
  void send(const Json& message) override {
    if (auto queue = queue_.lock()) queue->push(page_, channel_message(id_, message));
  }

 private:
  std::weak_ptr<PageQueue> queue_;
  std::uint64_t page_;
  std::uint64_t id_;
};

// Recognises a channel handle: an object with exactly the one key kChannelKey holding an unsigned
// number. {"__twChannel": 7} gives 7, while {"__twChannel": 7, "x": 1} or {"__twChannel": -1}
// gives none.
std::optional<std::uint64_t> channel_id_of(const Json& value) {
  if (!value.is_object() || value.size() != 1) return std::nullopt;
  auto it = value.find(kChannelKey);
  if (it == value.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<std::uint64_t>();
}

// Answers one command of one page; a request dropped unanswered answers with the shell's error.
class PageResponder : public CommandRequest::Responder {
 public:
  PageResponder(std::shared_ptr<PageQueue> queue, std::uint64_t page, std::uint64_t id,
                std::string command)
      : queue_(std::move(queue)), page_(page), id_(id), command_(std::move(command)) {}
  // Answers a request dropped unanswered. answered_.exchange makes the first of resolve, reject or
  // destruction win even when they race across threads, and every later one does nothing.
  ~PageResponder() override {
    if (!answered_.exchange(true)) answer(false, unanswered_command_error(command_));
  }
  void resolve(Json value) override {
    if (!answered_.exchange(true)) answer(true, std::move(value));
  }
  void reject(std::string error) override {
    if (!answered_.exchange(true)) answer(false, std::move(error));
  }
  std::optional<Channel> channel(const Json& value) override {
    auto id = channel_id_of(value);
    if (!id) return std::nullopt;
    return Channel(std::make_shared<PageChannelSink>(queue_, page_, *id));
  }

 private:
  // Pushes {"t":"answer","id":…,"ok":…} with the result under "value" or the error text under
  // "error", tagged with the page the request came from, so the queue drops a reply meant for a
  // replaced document.
  void answer(bool ok, Json value) {
    Json message = Json::object();
    message["t"] = "answer";
    message["id"] = id_;
    message["ok"] = ok;
    message[ok ? "value" : "error"] = std::move(value);
    queue_->push(page_, std::move(message));
  }
  std::shared_ptr<PageQueue> queue_;
  std::uint64_t page_;
  std::uint64_t id_;
  std::string command_;
  std::atomic<bool> answered_{false};
};

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// None means the request is already answered, because string_arg answers a missing or mistyped
// argument itself and an invalid name is rejected here; callers then just return true.
std::optional<std::string> event_arg(CommandRequest& request) {
  auto event = request.string_arg("event");
  if (!event) return std::nullopt;
  if (!valid_event_name(*event)) {
    request.reject("invalid event name " + tw::quoted(*event));
    return std::nullopt;
  }
  return event;
}

// A missing payload, or arguments that are not an object, give JSON null rather than an error.
Json payload_arg(const CommandRequest& request) {
  const Json& args = request.args();
  if (!args.is_object()) return nullptr;
  auto it = args.find("payload");
  return it == args.end() ? Json(nullptr) : *it;
}

}  // namespace

IpcRouter::IpcRouter(Settings settings, std::shared_ptr<EventHub> events, CommandHandler handler)
    : settings_(std::move(settings)), events_(std::move(events)), handler_(std::move(handler)) {}

std::optional<std::string> IpcRouter::receive(const IpcSender& sender, std::string_view text) {
  auto parsed = parse_json_strict(text);
  if (!parsed || !parsed->is_object()) return std::string("malformed message refused");
  const Json& message = *parsed;

  std::string command;
  if (auto it = message.find("cmd"); it != message.end() && it->is_string())
    command = it->get<std::string>();

  // The token is compared before the report branch, so reports are subject to the same trust check
  // as commands.
  auto token = message.find("token");
  const bool from_bridge = token != message.end() && token->is_string() &&
                           token->get<std::string>() == settings_.bridge_token;
  // Only the bridge of the main window, with its page at the page's own origin, gets through.
  const bool trusted = from_bridge && sender.at_page_origin && sender.label == kMainWindowLabel;

  // Reports never get an answer, trusted or not; only trusted ones are logged. They are handled
  // before the command checks, so they need no cmd or id.
  if (auto report = message.find("report"); report != message.end()) {
    if (trusted) log_page_report(*report);
    return std::nullopt;
  }
  // A command needs a non-empty string cmd and an unsigned id; anything else is refused as text
  // answered straight to the sender.
  auto id_field = message.find("id");
  if (command.empty() || id_field == message.end() || !id_field->is_number_unsigned())
    return std::string("malformed message refused");
  // An untrusted sender and a command outside the allowed set get the same refusal, naming the
  // command.
  if (!trusted || !settings_.allowed_commands.contains(command))
    return refused_command_error(command);

  // The page number is read once and passed to both the responder and the built-ins, so answers
  // and listeners belong to the document that sent the message.
  const std::uint64_t page = sender.queue->current_page();
  auto responder =
      std::make_shared<PageResponder>(sender.queue, page, id_field->get<std::uint64_t>(), command);
  Json args = Json::object();
  // Absent or null args become an empty object, so argument readers always see an object in that
  // case.
  if (auto it = message.find("args"); it != message.end() && !it->is_null()) args = *it;
  // app_ may have expired, in which case the request carries a null AppHandle.
  CommandRequest request(command, std::move(args), std::move(responder), app_.lock());

  if (run_builtin(command, request, sender, page)) return std::nullopt;
  // The handler receives a copy of the request. Copies share the answered flag, so the reject
  // below reaches the page only if no copy has answered already.
  const bool taken = handler_ && handler_(request);
  if (!taken) request.reject(unknown_command_error(command));
  return std::nullopt;
}

// Returns true when the name is a built-in, having answered the request or left that to the
// argument readers; false hands it to the launcher's handler.
bool IpcRouter::run_builtin(const std::string& name, CommandRequest& request,
                            const IpcSender& sender, std::uint64_t page) {
  if (name == "plugin:app|version") {
    request.resolve(settings_.app_version);
    return true;
  }
  // Every "plugin:updater|" command is claimed here even without an updater, so none of them
  // reaches the launcher's handler.
  if (name.starts_with("plugin:updater|")) {
    const bool taken = settings_.updater && settings_.updater(request);
    if (!taken) request.reject(unknown_command_error(name));
    return true;
  }
  if (name == "plugin:process|restart") {
    auto app = app_.lock();
    // An expired app is reported as an error instead of being dereferenced.
    Status restarted = app ? app->restart() : fail(std::string("the application has ended"));
    if (restarted) {
      request.resolve(nullptr);
    } else {
      request.reject(restarted.error());
    }
    return true;
  }
  if (name == "plugin:event|listen") {
    auto event = event_arg(request);
    if (!event) return true;
    const Json& args = request.args();
    auto handler = args.find("handler");
    if (handler == args.end()) {
      request.reject(missing_argument_error(name, "handler"));
      return true;
    }
    // The handler must be a channel handle; events for this listener then travel as channel
    // messages through the sender's queue.
    auto channel_id = channel_id_of(*handler);
    if (!channel_id) {
      request.reject(mistyped_argument_error(name, "handler", ArgumentKind::Channel));
      return true;
    }
    request.resolve(events_->listen_page(sender.label, sender.queue, page, *event, *channel_id));
    return true;
  }
  if (name == "plugin:event|unlisten") {
    auto event = event_arg(request);
    if (!event) return true;
    const Json& args = request.args();
    auto id = args.find("eventId");
    // eventId must be an unsigned number. A missing key and a wrongly typed value get different
    // error texts.
    if (id == args.end() || !id->is_number_unsigned()) {
      request.reject(id == args.end() ? missing_argument_error(name, "eventId")
                                      : "command " + tw::quoted(name) + ": argument " +
                                            tw::quoted("eventId") + " must be a listener id");
      return true;
    }
    events_->unlisten_page(sender.label, *event, id->get<std::uint64_t>());
    request.resolve(nullptr);
    return true;
  }
  if (name == "plugin:event|emit") {
    auto event = event_arg(request);
    if (!event) return true;
    // Page events reach page listeners only: the page cannot raise the application's own
    // events (such as incoming links).
    events_->emit_to_pages(*event, payload_arg(request));
    request.resolve(nullptr);
    return true;
  }
  // The target may be plain text or an object with a text "label": "main" and {"label":"main"}
  // both give "main". The target is checked before the event name, so a missing target is reported
  // first.
  if (name == "plugin:event|emit_to") {
    const Json& args = request.args();
    auto target = args.find("target");
    std::optional<std::string> label;
    if (target != args.end() && target->is_string()) label = target->get<std::string>();
    if (target != args.end() && target->is_object() && target->contains("label") &&
        (*target)["label"].is_string())
      label = (*target)["label"].get<std::string>();
    if (!label) {
      request.reject(target == args.end()
                         ? missing_argument_error(name, "target")
                         : mistyped_argument_error(name, "target", ArgumentKind::Text));
      return true;
    }
    auto event = event_arg(request);
    if (!event) return true;
    events_->emit_to_page(*label, *event, payload_arg(request));
    request.resolve(nullptr);
    return true;
  }
  return false;
}

// Reports that are not objects, or whose kind is neither "csp" nor "error", are dropped; a missing
// text logs as empty.
void IpcRouter::log_page_report(const Json& report) {
  if (!report.is_object()) return;
  auto text = report.value("text", std::string());
  auto kind = report.value("kind", std::string());
  if (kind == "csp")
    log::warn(kLogTarget, "content security violation: {}", text);
  else if (kind == "error")
    log::warn(kLogTarget, "script error: {}", text);
}

}  // namespace tw::shell

#include "shell/bridge_script.h"

#include "base/json.h"

namespace tw::shell {
namespace {

// One fixed text, so its hash is stable for a given token. It posts one JSON text per call;
// answers, channel messages and events come back in batches, in order, through deliver().
constexpr std::string_view kBridge = R"JS((function () {
  "use strict";
  var token = @TOKEN@;
  var handler = window.webkit && window.webkit.messageHandlers &&
      window.webkit.messageHandlers.@HANDLER@;
  if (!handler) return;
  var post = handler.postMessage.bind(handler);
  var nextId = 1;
  var pending = new Map();
  var channels = new Map();
  var listeners = new Map();

  function errorText(e) {
    if (e && typeof e.message === "string") return e.message;
    return String(e);
  }

  function Channel(onmessage) {
    this.id = nextId++;
    this.onmessage = typeof onmessage === "function" ? onmessage : function () {};
    channels.set(this.id, this);
  }
  Channel.prototype.toJSON = function () { return { __twChannel: this.id }; };
  Channel.prototype.close = function () { channels.delete(this.id); };

  function invoke(cmd, args) {
    return new Promise(function (resolve, reject) {
      var id = nextId++;
      var text;
      try {
        text = JSON.stringify({ token: token, id: id, cmd: String(cmd),
                                args: args === undefined ? {} : args });
      } catch (e) {
        reject(errorText(e));
        return;
      }
      pending.set(id, { resolve: resolve, reject: reject });
      post(text).catch(function (e) {
        if (pending.delete(id)) reject(errorText(e));
      });
    });
  }

  function listen(event, handler) {
    var channel = new Channel(function (message) { handler(message); });
    return invoke("plugin:event|listen", { event: event, handler: channel }).then(
      function (eventId) {
        listeners.set(eventId, channel);
        return function () { return unlisten(event, eventId); };
      },
      function (e) { channel.close(); throw e; });
  }

  function unlisten(event, eventId) {
    var channel = listeners.get(eventId);
    if (channel) { channel.close(); listeners.delete(eventId); }
    return invoke("plugin:event|unlisten", { event: event, eventId: eventId });
  }

  function emit(event, payload) {
    return invoke("plugin:event|emit", { event: event, payload: payload });
  }

  function emitTo(target, event, payload) {
    return invoke("plugin:event|emit_to", { target: target, event: event, payload: payload });
  }

  function deliver(batch) {
    for (var i = 0; i < batch.length; i++) {
      var m = batch[i];
      try {
        if (m.t === "answer") {
          var p = pending.get(m.id);
          if (!p) continue;
          pending.delete(m.id);
          if (m.ok) p.resolve(m.value); else p.reject(m.error);
        } else if (m.t === "channel") {
          var c = channels.get(m.id);
          if (c) c.onmessage(m.message);
        }
      } catch (e) {
        report("error", errorText(e));
      }
    }
  }

  function report(kind, text) {
    try { post(JSON.stringify({ token: token, report: { kind: kind, text: text } })); } catch (e) {}
  }

  document.addEventListener("securitypolicyviolation", function (e) {
    report("csp", e.violatedDirective + " refused " + (e.blockedURI || "inline") +
           (e.sourceFile ? " in " + e.sourceFile + ":" + e.lineNumber : ""));
  });
  window.addEventListener("error", function (e) {
    if (e instanceof ErrorEvent)
      report("error", e.message + " at " + e.filename + ":" + e.lineno + ":" + e.colno);
  });
  window.addEventListener("unhandledrejection", function (e) {
    report("error", "unhandled rejection: " + errorText(e.reason));
  });

  var api = Object.freeze({ invoke: invoke, listen: listen, unlisten: unlisten, emit: emit,
                            emitTo: emitTo, Channel: Channel });
  Object.defineProperty(window, "__TW__", { value: api, enumerable: false });
  Object.defineProperty(window, "__TW_DELIVER__", { value: deliver, enumerable: false });
})();
)JS";

void replace(std::string& text, std::string_view what, std::string_view with) {
  auto at = text.find(what);
  if (at != std::string::npos) text.replace(at, what.size(), with);
}

}  // namespace

std::string bridge_script(std::string_view token) {
  std::string script(kBridge);
  replace(script, "@TOKEN@", to_compact_json(Json(token)));
  replace(script, "@HANDLER@", kIpcHandlerName);
  return script;
}

}  // namespace tw::shell

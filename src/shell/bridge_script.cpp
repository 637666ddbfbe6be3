/*
 * Produces the bridge script for one page token by filling two placeholders in a fixed JavaScript
 * text. Once run, the script sends each call as one JSON text through the named WebKit message
 * handler, with the token as its first field. Pending answers and open channels sit in
 * prototype-less tables keyed from one shared counter, so a request id never equals a channel id.
 * deliver() settles a call from an "answer" entry or passes a "channel" entry to that channel's
 * onmessage; unknown ids are skipped, and an error a receiver throws goes back as a report of kind
 * "error".
 */
#include "shell/bridge_script.h"

#include "base/json.h"

namespace tw::shell {
namespace {

// One fixed text, so its hash is stable for a given token. It posts one JSON text per call;
// answers, channel messages and events come back in batches, in order, through deliver().
// It runs before any script of the page and takes every built-in it uses at that moment; the
// token lives in this closure only and goes out inside text put together here, so a page that
// later replaces JSON.stringify, Promise, Object.prototype.toJSON or the like never sees it.
constexpr std::string_view kBridge = R"JS((function () {
  "use strict";
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.@HANDLER@;
  if (!handler) return;
  var apply = Reflect.apply;
  var post = apply(Function.prototype.bind, handler.postMessage, [handler]);
  var stringify = JSON.stringify;
  var PromiseOf = Promise;
  var then = Promise.prototype.then;
  var text = String;
  var create = Object.create;
  var freeze = Object.freeze;
  var define = Object.defineProperty;
  var ErrorEventOf = window.ErrorEvent;
  var tokenField = '{"token":' + stringify(@TOKEN@);
  var nextId = 1;
  var pending = create(null);
  var channels = create(null);
  var listeners = create(null);

  function errorText(e) {
    if (e && typeof e.message === "string") return e.message;
    return text(e);
  }

  function argumentsText(args) {
    if (args === undefined) return "{}";
    var json = stringify(args);
    return json === undefined ? "null" : json;
  }

  function Channel(onmessage) {
    this.id = nextId++;
    this.onmessage = typeof onmessage === "function" ? onmessage : function () {};
    channels[this.id] = this;
  }
  Channel.prototype.toJSON = function () { return { __twChannel: this.id }; };
  Channel.prototype.close = function () { delete channels[this.id]; };
  freeze(Channel.prototype);
  freeze(Channel);

  function invoke(cmd, args) {
    return new PromiseOf(function (resolve, reject) {
      var id = nextId++;
      var message;
      try {
        message = tokenField + ',"id":' + id + ',"cmd":' + stringify(text(cmd)) + ',"args":' +
                  argumentsText(args) + "}";
      } catch (e) {
        reject(errorText(e));
        return;
      }
      pending[id] = { resolve: resolve, reject: reject };
      apply(then, post(message), [undefined, function (e) {
        var p = pending[id];
        if (!p) return;
        delete pending[id];
        reject(errorText(e));
      }]);
    });
  }

  function listen(event, onEvent) {
    var channel = new Channel(function (message) { onEvent(message); });
    return apply(then, invoke("plugin:event|listen", { event: event, handler: channel }), [
      function (eventId) {
        listeners[eventId] = channel;
        return function () { return unlisten(event, eventId); };
      },
      function (e) { channel.close(); throw e; }]);
  }

  function unlisten(event, eventId) {
    var channel = listeners[eventId];
    if (channel) { channel.close(); delete listeners[eventId]; }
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
          var p = pending[m.id];
          if (!p) continue;
          delete pending[m.id];
          if (m.ok) p.resolve(m.value); else p.reject(m.error);
        } else if (m.t === "channel") {
          var c = channels[m.id];
          if (c) c.onmessage(m.message);
        }
      } catch (e) {
        report("error", errorText(e));
      }
    }
  }

  function report(kind, what) {
    try {
      apply(then, post(tokenField + ',"report":' +
                       stringify({ kind: text(kind), text: text(what) }) + "}"),
            [undefined, function () {}]);
    } catch (e) {}
  }

  document.addEventListener("securitypolicyviolation", function (e) {
    report("csp", e.violatedDirective + " refused " + (e.blockedURI || "inline") +
           (e.sourceFile ? " in " + e.sourceFile + ":" + e.lineNumber : ""));
  });
  window.addEventListener("error", function (e) {
    if (e instanceof ErrorEventOf)
      report("error", e.message + " at " + e.filename + ":" + e.lineno + ":" + e.colno);
  });
  window.addEventListener("unhandledrejection", function (e) {
    report("error", "unhandled rejection: " + errorText(e.reason));
  });

  var api = freeze({ invoke: invoke, listen: listen, unlisten: unlisten, emit: emit,
                     emitTo: emitTo, Channel: Channel });
  define(window, "__TW__", { value: api, enumerable: false });
  define(window, "__TW_DELIVER__", { value: deliver, enumerable: false });
})();
)JS";

// Replaces only the first occurrence, and leaves text as it is when what is absent. Each
// placeholder appears once in kBridge, and @HANDLER@ comes before @TOKEN@ there, so the second
// replace still hits the real placeholder even if the token text contains @HANDLER@.
void replace(std::string& text, std::string_view what, std::string_view with) {
  auto at = text.find(what);
  if (at != std::string::npos) text.replace(at, what.size(), with);
}

}  // namespace

// With token abc, @TOKEN@ becomes the JavaScript literal "abc", so tokenField is {"token":"abc"
// and a first invoke("greet") posts {"token":"abc","id":1,"cmd":"greet","args":{}}; arguments that
// JSON.stringify turns into undefined, such as a function, go out as null.
std::string bridge_script(std::string_view token) {
  std::string script(kBridge);
  // The token goes in JSON-encoded, so quotes or backslashes in it stay inside the string literal
  // instead of ending it; the script stringifies that literal again to build tokenField.
  replace(script, "@TOKEN@", to_compact_json(Json(token)));
  // kIpcHandlerName is spliced in unquoted after "handlers.", so it has to stay a valid JavaScript
  // identifier.
  replace(script, "@HANDLER@", kIpcHandlerName);
  return script;
}

}  // namespace tw::shell

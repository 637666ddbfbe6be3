// The one module that knows the window shell's bridge (window.__TW__, injected at document
// start). Everything else in the page calls the launcher through these three functions.

function bridge() {
  return globalThis.window?.__TW__;
}

const MISSING = "The launcher's bridge is not available.";

// Sends a command; the promise holds its answer or fails with the launcher's error text.
export function invoke(command, args) {
  const b = bridge();
  if (!b) return Promise.reject(MISSING);
  return b.invoke(command, args);
}

// Subscribes to an event of the launcher; the handler gets each event's payload. Resolves once
// the subscription stands.
export function listen(event, handler) {
  const b = bridge();
  if (!b) return Promise.reject(MISSING);
  return b.listen(event, (message) => handler(message.payload));
}

// An ordered channel for a command argument; its handler gets every message in the order sent.
export function createChannel(onMessage) {
  const b = bridge();
  if (!b) throw new Error(MISSING);
  return new b.Channel(onMessage);
}

// A fresh copy of the page's document for each test, and a launcher behind the bridge's names
// (window.__TW__) whose commands the test answers: one handler per command, or a held answer.
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const html = readFileSync(join(dirname(fileURLToPath(import.meta.url)), "..", "index.html"), "utf8");

export function loadDocument() {
  const parsed = new DOMParser().parseFromString(html.replaceAll("%VITE_WEBSITE%", "https://tarnwick.com"), "text/html");
  document.body.innerHTML = parsed.body.innerHTML;
  return document;
}

export function held() {
  let resolve;
  let reject;
  const promise = new Promise((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { promise, resolve, reject };
}

// Lets every answer and every reaction to it run.
export async function settle() {
  for (let i = 0; i < 20; i++) await Promise.resolve();
  await new Promise((done) => setTimeout(done, 0));
}

export function installLauncher(handlers = {}) {
  const calls = [];
  const channels = [];
  let nextId = 1;
  class Channel {
    constructor(onmessage) {
      this.id = nextId++;
      this.onmessage = onmessage;
      this.closed = false;
      channels.push(this);
    }
    toJSON() {
      return { __twChannel: this.id };
    }
    close() {
      this.closed = true;
    }
  }
  const invoke = (cmd, args) => {
    calls.push({ cmd, args });
    const handler = handlers[cmd];
    if (!handler) return Promise.reject(`command "${cmd}" not found`);
    try {
      return Promise.resolve(handler(args));
    } catch (error) {
      return Promise.reject(error);
    }
  };
  const listeners = [];
  const listen = (event, handler) => {
    listeners.push({ event, handler });
    return Promise.resolve(() => {});
  };
  window.__TW__ = { invoke, listen, Channel };
  return {
    handlers,
    calls,
    channels,
    listeners,
    sent: (cmd) => calls.filter((c) => c.cmd === cmd),
  };
}

export function status(fields = {}) {
  return {
    launcherVersion: "0.3.0",
    platform: "linux-x86_64",
    installedVersion: null,
    availableVersion: "1.4.0",
    downloadBytes: 52_400_000,
    online: true,
    action: "install",
    message: "Tarnwick 1.4.0 is ready to install.",
    dataDir: "/data",
    playerName: null,
    ...fields,
  };
}

export function accountStatus(fields = {}) {
  return {
    state: "signedOut",
    shownName: null,
    access: null,
    invitationCode: null,
    inviteLink: null,
    offline: false,
    notice: null,
    ...fields,
  };
}

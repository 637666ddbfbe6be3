import { beforeEach, describe, expect, test } from "vitest";
import { checkLauncherUpdate, UPDATE_CHECK_TIMEOUT_MS } from "../src/launcher-update.js";
import { startPage } from "../src/start-page.js";
import { createStatusView } from "../src/status-view.js";
import { held, installLauncher, loadDocument, settle, status } from "./page-fixture.js";

const byId = (id) => document.getElementById(id);
const logged = (launcher) => launcher.sent("log_message").map((c) => c.args);

// A clock the test moves by hand, in milliseconds.
function manualClock() {
  let now = 0;
  const clock = () => now;
  clock.advance = (ms) => {
    now += ms;
  };
  return clock;
}

describe("launcher update", () => {
  let launcher;
  let view;

  beforeEach(() => {
    loadDocument();
    view = createStatusView(document);
    launcher = installLauncher({ log_message: () => null });
  });

  test("asks with the 15000 ms time-out and logs an up-to-date launcher", async () => {
    launcher.handlers["plugin:updater|check"] = () => null;
    await checkLauncherUpdate(view);
    expect(UPDATE_CHECK_TIMEOUT_MS).toBe(15000);
    expect(launcher.sent("plugin:updater|check")[0].args).toEqual({ timeout: 15000 });
    expect(byId("status").textContent).toBe("Checking for launcher updates…");
    expect(logged(launcher)).toEqual([{ level: "info", message: "launcher is up to date" }]);
    expect(launcher.sent("plugin:updater|download_and_install")).toHaveLength(0);
  });

  test("a failed check is a warning; the status line stays", async () => {
    launcher.handlers["plugin:updater|check"] = () => Promise.reject("operation timed out: no answer within 15000 ms");
    await checkLauncherUpdate(view);
    expect(byId("status").textContent).toBe("Checking for launcher updates…");
    expect(logged(launcher)).toEqual([
      { level: "warn", message: "launcher update check failed: operation timed out: no answer within 15000 ms" },
    ]);
  });

  test("downloads with a known length, installs and restarts", async () => {
    const clock = manualClock();
    const install = held();
    launcher.handlers["plugin:updater|check"] = () => ({ version: "0.4.0", currentVersion: "0.3.0" });
    launcher.handlers["plugin:updater|download_and_install"] = () => install.promise;
    launcher.handlers["plugin:process|restart"] = () => null;
    const done = checkLauncherUpdate(view, clock);
    await settle();
    expect(byId("status").textContent).toBe("Updating the launcher to 0.4.0…");
    const call = launcher.sent("plugin:updater|download_and_install")[0];
    expect(Object.keys(call.args).sort()).toEqual(["onEvent", "version"]);
    const channel = launcher.channels[0];

    channel.onmessage({ event: "Started", data: { contentLength: 10_000_000 } });
    expect(byId("progress").hidden).toBe(false);
    expect(byId("progress-percent").textContent).toBe("0%");
    expect(byId("progress-detail").textContent).toBe("");

    clock.advance(100); // before the first sample: the rate is still 0
    channel.onmessage({ event: "Progress", data: { chunkLength: 1_000_000 } });
    expect(byId("progress-detail").textContent).toBe("1.0 / 10.0 MB · 0.0 MB/s");
    expect(byId("progress-percent").textContent).toBe("10%");

    clock.advance(400); // 2,000,000 bytes in 0.5 s: the first sample is taken whole
    channel.onmessage({ event: "Progress", data: { chunkLength: 1_000_000 } });
    expect(byId("progress-detail").textContent).toBe("2.0 / 10.0 MB · 4.0 MB/s");

    clock.advance(500); // 3,000,000 bytes in 0.5 s: 0.7 × 4 + 0.3 × 6 = 4.6 MB/s
    channel.onmessage({ event: "Progress", data: { chunkLength: 3_000_000 } });
    expect(byId("progress-detail").textContent).toBe("5.0 / 10.0 MB · 4.6 MB/s");

    channel.onmessage({ event: "Finished" });
    expect(byId("progress").classList.contains("indeterminate")).toBe(true);
    expect(byId("progress-detail").textContent).toBe("Installing…");
    expect(byId("status").textContent).toBe("Updating the launcher to 0.4.0…");

    install.resolve(null);
    await done;
    expect(byId("status").textContent).toBe("Restarting the launcher…");
    expect(byId("status").dataset.tone).toBe("ok");
    expect(launcher.sent("plugin:process|restart")).toHaveLength(1);
    expect(logged(launcher)).toEqual([
      { level: "info", message: "launcher update 0.4.0 available (current 0.3.0)" },
      { level: "info", message: "launcher update 0.4.0 installed, relaunching" },
    ]);
  });

  test("without a length the bar sweeps and the detail has no total", async () => {
    const clock = manualClock();
    const install = held();
    launcher.handlers["plugin:updater|check"] = () => ({ version: "0.4.0", currentVersion: "0.3.0" });
    launcher.handlers["plugin:updater|download_and_install"] = () => install.promise;
    const done = checkLauncherUpdate(view, clock);
    await settle();
    const channel = launcher.channels[0];
    channel.onmessage({ event: "Started", data: { contentLength: null } });
    expect(byId("progress").classList.contains("indeterminate")).toBe(true);
    clock.advance(1000);
    channel.onmessage({ event: "Progress", data: { chunkLength: 2_500_000 } });
    expect(byId("progress-detail").textContent).toBe("2.5 MB · 2.5 MB/s");
    expect(byId("progress").classList.contains("indeterminate")).toBe(true);
    expect(byId("progress-percent").textContent).toBe("");
    install.reject("signature verification failed: The signature verification failed");
    await done;
    expect(byId("progress").hidden).toBe(true);
    expect(logged(launcher).at(-1)).toEqual({
      level: "error",
      message: "launcher update failed: signature verification failed: The signature verification failed",
    });
  });

  test("a failed restart hides the bar and keeps the restart text", async () => {
    launcher.handlers["plugin:updater|check"] = () => ({ version: "0.4.0", currentVersion: "0.3.0" });
    launcher.handlers["plugin:updater|download_and_install"] = () => null;
    launcher.handlers["plugin:process|restart"] = () => Promise.reject(new Error("cannot start"));
    await checkLauncherUpdate(view);
    expect(byId("status").textContent).toBe("Restarting the launcher…");
    expect(byId("progress").hidden).toBe(true);
    expect(logged(launcher).at(-1)).toEqual({ level: "error", message: "launcher update failed: cannot start" });
  });
});

describe("the start sequence with the launcher update", () => {
  beforeEach(() => loadDocument());

  test("the game status waits for the check, and a failed update never blocks it", async () => {
    const check = held();
    const launcher = installLauncher({
      "plugin:app|version": () => "0.3.0",
      get_languages: () => ({ selected: null, languages: [] }),
      get_status: () => status(),
      install_game: () => null, // no install runs
      log_message: () => null,
      "plugin:updater|check": () => check.promise,
      "plugin:updater|download_and_install": () => Promise.reject("download failed: server answered 404 Not Found"),
    });
    const started = startPage(document);
    await settle();
    expect(launcher.sent("get_status")).toHaveLength(0);
    expect(byId("status").textContent).toBe("Checking for launcher updates…");
    check.resolve({ version: "0.4.0", currentVersion: "0.3.0" });
    await started;
    expect(launcher.sent("get_status")).toHaveLength(1);
    expect(launcher.sent("plugin:process|restart")).toHaveLength(0);
    expect(byId("primary").textContent).toBe("Install");
  });
});

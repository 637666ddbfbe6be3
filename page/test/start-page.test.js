import { beforeEach, describe, expect, test } from "vitest";
import { startPage } from "../src/start-page.js";
import { accountStatus, held, installLauncher, loadDocument, settle, status } from "./page-fixture.js";

describe("start sequence", () => {
  let launcher;
  const byId = (id) => document.getElementById(id);

  beforeEach(() => {
    loadDocument();
    launcher = installLauncher({
      "plugin:app|version": () => "0.3.0",
      get_languages: () => ({ selected: null, languages: [{ code: "en", native: "English" }] }),
      get_status: () => status({ playerName: "Ada" }),
      install_game: () => null, // asked to follow an install: none runs
      account_status: () => accountStatus(),
      log_message: () => null,
      "plugin:updater|check": () => null,
    });
  });

  test("version and languages start at once; the game status follows", async () => {
    const version = held();
    launcher.handlers["plugin:app|version"] = () => version.promise;
    await startPage(document);
    const commands = launcher.calls.map((c) => c.cmd);
    // The account panel's question may come before or after the game status.
    expect(commands.filter((c) => c !== "account_status")).toEqual([
      "plugin:app|version",
      "get_languages",
      "install_game",
      "plugin:updater|check",
      "log_message",
      "get_status",
    ]);
    expect(commands.filter((c) => c === "account_status")).toHaveLength(1);
    expect(byId("primary").textContent).toBe("Install");
    expect(byId("launcher-version").textContent).toBe("v0.3.0"); // from the status
    version.resolve("0.3.1");
    await settle();
    expect(byId("launcher-version").textContent).toBe("v0.3.1");
  });

  test("the account panel starts with the status line as the sink of notices", async () => {
    await startPage(document);
    await settle();
    expect(launcher.listeners.map((l) => l.event)).toEqual(["account", "notice"]);
    expect(byId("account-title").textContent).toBe("Not signed in");
    launcher.listeners[1].handler({ payload: { text: "The replay could not start.", tone: "error" } });
    expect(byId("status").textContent).toBe("The replay could not start.");
    expect(byId("status").dataset.tone).toBe("error");
  });

  test("a failed version request leaves the footer as it is", async () => {
    launcher.handlers["plugin:app|version"] = () => Promise.reject("no");
    launcher.handlers.get_status = () => Promise.reject("down");
    await startPage(document);
    await settle();
    expect(byId("launcher-version").textContent).toBe("…");
    expect(byId("status").textContent).toBe("Something went wrong: down");
  });

  test("the website link never navigates; it asks the launcher to open the site", async () => {
    launcher.handlers.open_website = () => Promise.reject("no browser");
    await startPage(document);
    const click = new MouseEvent("click", { cancelable: true, bubbles: true });
    byId("website").dispatchEvent(click);
    await settle();
    expect(click.defaultPrevented).toBe(true);
    expect(launcher.sent("open_website")).toHaveLength(1);
    expect(launcher.sent("log_message").map((c) => c.args)).toEqual([
      { level: "info", message: "launcher is up to date" },
      { level: "warn", message: "open website failed: no browser" },
    ]);
  });

  test("without the bridge every call fails and the page still shows why", async () => {
    delete window.__TW__;
    await startPage(document);
    expect(byId("status").textContent).toBe("Something went wrong: The launcher's bridge is not available.");
    expect(byId("primary").textContent).toBe("Retry");
  });

  // The window loads the page again when its web process ends; the install goes on.
  test("a page loaded again during an install follows it to its end", async () => {
    const install = held();
    const stale = held();
    launcher.handlers.install_game = () => install.promise;
    launcher.handlers.get_status = () => stale.promise;
    const started = startPage(document);
    await settle();
    const [follow] = launcher.sent("install_game");
    expect(JSON.parse(JSON.stringify(follow.args))).toEqual({ onProgress: { __twChannel: follow.args.onProgress.id }, follow: true });
    expect(byId("primary").textContent).toBe("Please wait");
    follow.args.onProgress.onmessage({ phase: "downloading", done: 20_000_000, total: 50_000_000, bytesPerSec: 2_000_000 });
    expect(byId("primary").textContent).toBe("Installing…");
    expect(byId("primary").disabled).toBe(true);
    expect(byId("status").textContent).toBe("Downloading…");
    expect(byId("progress-percent").textContent).toBe("40%");
    install.resolve(status({ installedVersion: "1.4.0", action: "play", message: "Up to date. Ready to play.", playerName: "Ada" }));
    await started;
    expect(byId("status").textContent).toBe("Tarnwick 1.4.0 is installed. Ready to play.");
    expect(byId("primary").textContent).toBe("Play");
    expect(byId("progress").hidden).toBe(true);
    expect(byId("installed-version").textContent).toBe("1.4.0");
    expect(follow.args.onProgress.closed).toBe(true);
    // The status asked for the versions meanwhile comes too late to replace the install's.
    stale.resolve(status({ playerName: "Ada" }));
    await settle();
    expect(byId("installed-version").textContent).toBe("1.4.0");
    expect(launcher.sent("get_status")).toHaveLength(1);
    // No launcher update while an install runs.
    expect(launcher.sent("plugin:updater|check")).toHaveLength(0);
    expect(launcher.sent("install_game")).toHaveLength(1);
  });

  test("a followed install that fails shows why, and Retry installs again", async () => {
    const again = held();
    launcher.handlers.install_game = (args) => (args.follow ? Promise.reject("download failed: server answered 404 Not Found") : again.promise);
    await startPage(document);
    expect(byId("status").textContent).toBe("Installation failed: download failed: server answered 404 Not Found");
    expect(byId("status").dataset.tone).toBe("error");
    expect(byId("primary").textContent).toBe("Retry");
    expect(byId("primary").disabled).toBe(false);
    // The versions and the name, as the earlier page showed them, with the failure kept.
    await settle();
    expect(byId("installed-version").textContent).toBe("Not installed");
    expect(byId("available-version").textContent).toBe("1.4.0");
    expect(byId("player-name").value).toBe("Ada");
    expect(byId("status").textContent).toBe("Installation failed: download failed: server answered 404 Not Found");
    expect(byId("primary").textContent).toBe("Retry");
    byId("primary").click();
    await settle();
    const calls = launcher.sent("install_game");
    expect(calls).toHaveLength(2);
    expect(calls[1].args.follow).toBeUndefined();
    expect(byId("primary").textContent).toBe("Installing…");
  });
});

import { beforeEach, describe, expect, test } from "vitest";
import { createGamePanel, progressView, statusView } from "../src/game-panel.js";
import { createLanguageChoice } from "../src/languages.js";
import { createStatusView } from "../src/status-view.js";
import { held, installLauncher, loadDocument, settle, status } from "./page-fixture.js";

describe("status to view", () => {
  test.each([
    // fields of the status, then what the panel shows
    [
      { action: "install", downloadBytes: 52_400_000 },
      { installed: ["Not installed", true], available: ["1.4.0", false], message: "Tarnwick 1.4.0 is ready to install. 52.4 MB download.", tone: "info", label: "Install" },
    ],
    [
      { action: "update", installedVersion: "1.3.0", downloadBytes: 1_234_500_000, message: "Update ready." },
      { installed: ["1.3.0", false], available: ["1.4.0", false], message: "Update ready. 1235 MB download.", tone: "info", label: "Update" },
    ],
    [
      { action: "install", downloadBytes: null, message: "Install." },
      { installed: ["Not installed", true], available: ["1.4.0", false], message: "Install.", tone: "info", label: "Install" },
    ],
    [
      { action: "update", installedVersion: "1.3.0", downloadBytes: 0, message: "Update." },
      { installed: ["1.3.0", false], available: ["1.4.0", false], message: "Update.", tone: "info", label: "Update" },
    ],
    [
      { action: "play", installedVersion: "1.4.0", downloadBytes: 52_400_000, message: "Ready." },
      { installed: ["1.4.0", false], available: ["1.4.0", false], message: "Ready.", tone: "info", label: "Play" },
    ],
    [
      { action: "retry", availableVersion: null, downloadBytes: null, message: "The download server can't be reached." },
      { installed: ["Not installed", true], available: ["Offline", true], message: "The download server can't be reached.", tone: "error", label: "Retry" },
    ],
    [
      { action: "unavailable", platform: null, availableVersion: null, downloadBytes: null, message: "Tarnwick is not available on this platform." },
      { installed: ["Not installed", true], available: ["—", true], message: "Tarnwick is not available on this platform.", tone: "info", label: "Unavailable" },
    ],
    [
      { action: "play", installedVersion: "", availableVersion: "", message: "" },
      { installed: ["", true], available: ["", true], message: "", tone: "info", label: "Play" },
    ],
  ])("%o", (fields, expected) => {
    const shown = statusView(status(fields));
    expect(shown.launcherVersion).toBe("v0.3.0");
    expect([shown.installed.text, shown.installed.dim]).toEqual(expected.installed);
    expect([shown.available.text, shown.available.dim]).toEqual(expected.available);
    expect(shown.message).toBe(expected.message);
    expect(shown.tone).toBe(expected.tone);
    expect(shown.label).toBe(expected.label);
  });
});

describe("progress message to bar", () => {
  test.each([
    [{ phase: "downloading", done: 0, total: 150_000_000, bytesPerSec: null }, 0, 150_000_000, "0.0 / 150 MB · 0.0 MB/s"],
    [{ phase: "downloading", done: 45_300_000, total: 150_000_000, bytesPerSec: 12_480_000 }, 45_300_000, 150_000_000, "45.3 / 150 MB · 12.5 MB/s"],
    [{ phase: "verifying", done: 10, total: 20, bytesPerSec: null }, 10, 20, "Checking signature"],
    [{ phase: "verifying", done: 0, total: 0, bytesPerSec: null }, 0, 0, "Checking signature"],
    [{ phase: "extracting", done: 0, total: 0, bytesPerSec: null }, 0, 0, ""],
    [{ phase: "finalizing", done: 0, total: 0, bytesPerSec: null }, 0, 0, ""],
  ])("%o", (event, done, total, detail) => {
    expect(progressView(event)).toEqual({ done, total, detail });
  });
});

describe("progress bar", () => {
  let view;
  const byId = (id) => document.getElementById(id);
  beforeEach(() => {
    loadDocument();
    view = createStatusView(document);
  });

  test.each([
    [0, 100, "0%", "0"],
    [1, 3, "33%", "33"],
    [2, 3, "66%", "66"],
    [999, 1000, "99%", "99"],
    [1000, 1000, "100%", "100"],
    [5000, 1000, "100%", "100"], // done beyond total is capped
  ])("%i of %i shows %s", (done, total, percent, now) => {
    view.showProgress(done, total, "detail");
    expect(byId("progress").hidden).toBe(false);
    expect(byId("progress").classList.contains("indeterminate")).toBe(false);
    expect(byId("progress-fill").style.width).toBe(percent);
    expect(byId("progress-percent").textContent).toBe(percent);
    expect(byId("progress").getAttribute("aria-valuenow")).toBe(now);
    expect(byId("progress-detail").textContent).toBe("detail");
  });

  test("a total of 0 sweeps without a percentage; hiding resets the fill only", () => {
    view.showProgress(30, 100, "x");
    view.showProgress(0, 0, "");
    expect(byId("progress").classList.contains("indeterminate")).toBe(true);
    expect(byId("progress-percent").textContent).toBe("");
    expect(byId("progress").hasAttribute("aria-valuenow")).toBe(false);
    expect(byId("progress-detail").textContent).toBe("");
    view.showProgress(30, 100, "x");
    view.hideProgress();
    expect(byId("progress").hidden).toBe(true);
    expect(byId("progress-fill").style.width).toBe("0%");
    expect(byId("progress-percent").textContent).toBe("30%");
  });

  test("the status line takes its tone, info when none is given", () => {
    view.showStatus("Oops", "error");
    expect(byId("status").dataset.tone).toBe("error");
    view.showStatus("Fine");
    expect(byId("status").textContent).toBe("Fine");
    expect(byId("status").dataset.tone).toBe("info");
  });
});

describe("game panel", () => {
  let launcher;
  let panel;
  const byId = (id) => document.getElementById(id);
  const primary = () => byId("primary");
  const nameField = () => byId("player-name");

  beforeEach(() => {
    loadDocument();
    launcher = installLauncher({ get_languages: () => ({ selected: null, languages: [] }) });
    const view = createStatusView(document);
    const languages = createLanguageChoice(document);
    panel = createGamePanel(document, { view, languages });
  });

  function type(text) {
    nameField().value = text;
    nameField().dispatchEvent(new Event("input"));
  }

  test("a status fills versions, status line, footer and button, and focuses the button", () => {
    panel.applyStatus(status({ playerName: "Ada" }));
    expect(byId("launcher-version").textContent).toBe("v0.3.0");
    expect(byId("installed-version").textContent).toBe("Not installed");
    expect(byId("installed-version").classList.contains("dim")).toBe(true);
    expect(byId("available-version").classList.contains("dim")).toBe(false);
    expect(byId("status").textContent).toBe("Tarnwick 1.4.0 is ready to install. 52.4 MB download.");
    expect(byId("status").dataset.tone).toBe("info");
    expect(nameField().value).toBe("Ada");
    expect(primary().textContent).toBe("Install");
    expect(primary().disabled).toBe(false);
    expect(document.activeElement).toBe(primary());
  });

  test("play with a blank name: disabled, info hint, the field takes the focus", () => {
    panel.applyStatus(status({ action: "play", installedVersion: "1.4.0" }));
    expect(primary().textContent).toBe("Play");
    expect(primary().disabled).toBe(true);
    expect(byId("player-hint").textContent).toBe("Enter a player name to play.");
    expect(byId("player-hint").dataset.tone).toBe("info");
    expect(nameField().getAttribute("aria-invalid")).toBe("false");
    expect(document.activeElement).toBe(nameField());
    type("Ada");
    expect(primary().disabled).toBe(false);
    expect(byId("player-hint").textContent).toBe("Shown to other players. Up to 18 characters.");
  });

  test("unavailable leaves the focus where it is", () => {
    byId("language").focus();
    panel.applyStatus(status({ action: "unavailable", platform: null, availableVersion: null }));
    expect(primary().disabled).toBe(true);
    expect(document.activeElement).toBe(byId("language"));
  });

  test("a status that comes while the name is being edited leaves the name alone", async () => {
    nameField().focus();
    type("Bea");
    panel.applyStatus(status({ action: "play", installedVersion: "1.4.0", playerName: "Ada" }));
    expect(nameField().value).toBe("Bea");
    // the saved name is still empty, so "Bea" is sent on save
    launcher.handlers.set_player_name = ({ name }) => name;
    expect(await panel.savePlayerName()).toBe(true);
    expect(launcher.sent("set_player_name")).toHaveLength(1);
  });

  test("a failed status check offers Retry, which checks again", async () => {
    launcher.handlers.get_status = () => Promise.reject("manifest unreachable");
    await panel.refreshStatus();
    expect(byId("status").textContent).toBe("Something went wrong: manifest unreachable");
    expect(byId("status").dataset.tone).toBe("error");
    expect(primary().textContent).toBe("Retry");
    launcher.handlers.get_status = () => status();
    primary().click();
    await settle();
    expect(launcher.sent("get_status")).toHaveLength(2);
    expect(primary().textContent).toBe("Install");
  });

  test("while the status check runs the button waits", async () => {
    const answer = held();
    launcher.handlers.get_status = () => answer.promise;
    const done = panel.refreshStatus();
    expect(primary().textContent).toBe("Please wait");
    expect(primary().disabled).toBe(true);
    expect(byId("status").textContent).toBe("Checking for game updates…");
    answer.resolve(status({ action: "retry", message: "Server down." }));
    await done;
    expect(byId("status").dataset.tone).toBe("error");
    expect(primary().textContent).toBe("Retry");
  });

  test("an install shows its phases and ends ready to play", async () => {
    const answer = held();
    launcher.handlers.install_game = () => answer.promise;
    panel.applyStatus(status({ playerName: "Ada" }));
    primary().click();
    await settle();
    expect(primary().textContent).toBe("Installing…");
    expect(primary().disabled).toBe(true);
    expect(byId("progress").hidden).toBe(false);
    expect(byId("progress").classList.contains("indeterminate")).toBe(true);
    expect(byId("progress-detail").textContent).toBe("Connecting");
    expect(byId("status").textContent).toBe("Tarnwick 1.4.0 is ready to install. 52.4 MB download.");

    const [{ args }] = launcher.sent("install_game");
    const channel = args.onProgress;
    expect(JSON.parse(JSON.stringify(args))).toEqual({ onProgress: { __twChannel: channel.id } });
    const steps = [
      [{ phase: "downloading", done: 0, total: 52_400_000, bytesPerSec: null }, "Downloading…", "0%", "0.0 / 52.4 MB · 0.0 MB/s"],
      [{ phase: "downloading", done: 26_200_000, total: 52_400_000, bytesPerSec: 9_960_000 }, "Downloading…", "50%", "26.2 / 52.4 MB · 10.0 MB/s"],
      [{ phase: "verifying", done: 0, total: 52_400_000, bytesPerSec: null }, "Verifying download…", "0%", "Checking signature"],
      [{ phase: "extracting", done: 0, total: 0, bytesPerSec: null }, "Installing files…", "", ""],
      [{ phase: "finalizing", done: 0, total: 0, bytesPerSec: null }, "Finishing up…", "", ""],
    ];
    for (const [event, text, percent, detail] of steps) {
      channel.onmessage(event);
      expect(byId("status").textContent).toBe(text);
      expect(byId("status").dataset.tone).toBe("info");
      expect(byId("progress-percent").textContent).toBe(percent);
      expect(byId("progress-detail").textContent).toBe(detail);
      expect(byId("progress").classList.contains("indeterminate")).toBe(percent === "");
    }

    answer.resolve(status({ action: "play", installedVersion: "1.4.0", message: "Ready.", playerName: "Ada" }));
    await settle();
    expect(byId("status").textContent).toBe("Tarnwick 1.4.0 is installed. Ready to play.");
    expect(byId("status").dataset.tone).toBe("ok");
    expect(byId("progress").hidden).toBe(true);
    expect(primary().textContent).toBe("Play");
    expect(launcher.sent("get_languages")).toHaveLength(1); // loaded again for the new build
  });

  test("an update keeps the status message when it does not end in play", async () => {
    launcher.handlers.install_game = () => status({ action: "retry", message: "Odd." });
    panel.applyStatus(status({ action: "update", installedVersion: "1.3.0" }));
    primary().click();
    expect(primary().textContent).toBe("Updating…");
    await settle();
    expect(byId("status").textContent).toBe("Odd.");
  });

  test("a failed install offers Retry, which installs again", async () => {
    launcher.handlers.install_game = () => Promise.reject("The download was cut off.");
    panel.applyStatus(status({ action: "update", installedVersion: "1.3.0" }));
    primary().click();
    await settle();
    expect(byId("status").textContent).toBe("Installation failed: The download was cut off.");
    expect(byId("status").dataset.tone).toBe("error");
    expect(byId("progress").hidden).toBe(true);
    expect(primary().textContent).toBe("Retry");
    expect(document.activeElement).toBe(primary());
    primary().click();
    expect(primary().textContent).toBe("Updating…");
    await settle();
    expect(launcher.sent("install_game")).toHaveLength(2);
    expect(launcher.sent("get_status")).toHaveLength(0);
  });

  describe("player name", () => {
    test.each([
      // typed, saved before, answer, sent, field after, hint, tone, invalid, result
      ["  Ada ", "", "Ada", ["  Ada "], "Ada", "Shown to other players. Up to 18 characters.", "info", "false", true],
      ["  Ada ", "Ada", null, [], "  Ada ", "Shown to other players. Up to 18 characters.", "info", "false", true],
      ["   ", "Ada", null, [], "   ", "Enter a player name to play.", "error", "true", false],
      ["Bad\u0007", "", { fails: "Please enter a player name." }, ["Bad\u0007"], "Bad\u0007", "Please enter a player name.", "error", "true", false],
    ])("%j (saved %j)", async (typed, saved, answer, sent, after, hint, tone, invalid, result) => {
      launcher.handlers.set_player_name = () => (answer?.fails ? Promise.reject(answer.fails) : answer);
      if (saved) panel.applyStatus(status({ playerName: saved }));
      nameField().value = typed;
      expect(await panel.savePlayerName()).toBe(result);
      expect(launcher.sent("set_player_name").map((c) => c.args.name)).toEqual(sent);
      expect(nameField().value).toBe(after);
      expect(byId("player-hint").textContent).toBe(hint);
      expect(byId("player-hint").dataset.tone).toBe(tone);
      expect(nameField().getAttribute("aria-invalid")).toBe(invalid);
    });

    test("leaving the field after an edit saves the name", async () => {
      launcher.handlers.set_player_name = ({ name }) => name.trim();
      type("Cy");
      nameField().dispatchEvent(new Event("change"));
      await settle();
      expect(launcher.sent("set_player_name")).toEqual([{ cmd: "set_player_name", args: { name: "Cy" } }]);
    });

    test("Enter saves the name unless the button plays", async () => {
      launcher.handlers.set_player_name = ({ name }) => name;
      type("Cy");
      const enter = new KeyboardEvent("keydown", { key: "Enter", cancelable: true });
      nameField().dispatchEvent(enter);
      expect(enter.defaultPrevented).toBe(true);
      await settle();
      expect(launcher.sent("set_player_name")).toHaveLength(1);
      expect(launcher.sent("play_game")).toHaveLength(0);
    });
  });

  describe("play", () => {
    beforeEach(() => {
      launcher.handlers.set_player_name = ({ name }) => name.trim();
      panel.applyStatus(status({ action: "play", installedVersion: "1.4.0", playerName: "Ada" }));
    });

    test("Enter with a name saves it and starts the game", async () => {
      const play = held();
      launcher.handlers.play_game = () => play.promise;
      type(" Bo");
      nameField().dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", cancelable: true }));
      await settle();
      expect(launcher.calls.map((c) => c.cmd)).toEqual(["set_player_name", "play_game"]);
      expect(nameField().value).toBe("Bo");
      expect(primary().textContent).toBe("Launching…");
      expect(primary().disabled).toBe(true);
      expect(byId("status").textContent).toBe("Starting Tarnwick…");
    });

    test("Enter with a blank name does nothing", async () => {
      type("  ");
      nameField().dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", cancelable: true }));
      await settle();
      expect(launcher.calls).toHaveLength(0);
    });

    test("a failed start shows the launcher's text and offers Play again", async () => {
      launcher.handlers.play_game = () => Promise.reject("Please wait for the installation to finish.");
      primary().click();
      await settle();
      expect(byId("status").textContent).toBe("Please wait for the installation to finish.");
      expect(byId("status").dataset.tone).toBe("error");
      expect(primary().textContent).toBe("Play");
      expect(primary().disabled).toBe(false);
      expect(document.activeElement).toBe(primary());
    });

    test("a name the launcher refuses stops the play and focuses the field", async () => {
      launcher.handlers.set_player_name = () => Promise.reject("Player names can be at most 18 characters.");
      launcher.handlers.play_game = () => null;
      type("Zed");
      primary().click();
      await settle();
      expect(launcher.sent("play_game")).toHaveLength(0);
      expect(byId("player-hint").textContent).toBe("Player names can be at most 18 characters.");
      expect(document.activeElement).toBe(nameField());
      expect(primary().textContent).toBe("Play");
    });
  });
});

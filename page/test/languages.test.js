import { beforeEach, describe, expect, test } from "vitest";
import { createGamePanel } from "../src/game-panel.js";
import { createLanguageChoice } from "../src/languages.js";
import { createStatusView } from "../src/status-view.js";
import { held, installLauncher, loadDocument, settle, status } from "./page-fixture.js";

const LIST = {
  selected: "de",
  languages: [
    { code: "en", native: "English" },
    { code: "de", native: "Deutsch" },
  ],
};

describe("language choice", () => {
  let launcher;
  let languages;
  const select = () => document.getElementById("language");
  const hint = () => document.getElementById("language-hint");
  const options = () => [...select().options].map((o) => [o.value, o.textContent, o.getAttribute("lang")]);

  beforeEach(() => {
    loadDocument();
    launcher = installLauncher({ get_languages: () => LIST });
    languages = createLanguageChoice(document);
  });

  function choose(value) {
    select().value = value;
    select().dispatchEvent(new Event("change"));
  }

  test.each([
    [LIST, "de", [["", "Automatic", null], ["en", "English", "en"], ["de", "Deutsch", "de"]]],
    [{ ...LIST, selected: null }, "", [["", "Automatic", null], ["en", "English", "en"], ["de", "Deutsch", "de"]]],
    // a choice saved earlier that the build does not list stays visible and selected
    [{ ...LIST, selected: "fr" }, "fr", [["", "Automatic", null], ["en", "English", "en"], ["de", "Deutsch", "de"], ["fr", "fr", null]]],
    [{ selected: null, languages: [] }, "", [["", "Automatic", null]]],
  ])("list %j", async (list, selected, expected) => {
    launcher.handlers.get_languages = () => list;
    await languages.loadLanguages();
    expect(options()).toEqual(expected);
    expect(select().value).toBe(selected);
  });

  test("a failed list keeps the options and logs a warning", async () => {
    launcher.handlers.get_languages = () => Promise.reject("settings unreadable");
    launcher.handlers.log_message = () => null;
    await languages.loadLanguages();
    expect(options()).toEqual([["", "Automatic", null]]);
    expect(launcher.sent("log_message")).toEqual([
      { cmd: "log_message", args: { level: "warn", message: "loading languages failed: settings unreadable" } },
    ]);
  });

  test("a choice is saved; Automatic is sent as null", async () => {
    await languages.loadLanguages();
    launcher.handlers.set_language = ({ code }) => code;
    choose("en");
    await languages.pendingSave();
    choose("");
    await languages.pendingSave();
    expect(launcher.sent("set_language").map((c) => c.args.code)).toEqual(["en", null]);
    expect(select().value).toBe("");
    expect(hint().textContent).toBe("Automatic uses the in-game setting or your system language.");
    expect(hint().dataset.tone).toBe("info");
    expect(select().getAttribute("aria-invalid")).toBe("false");
  });

  test("a failed save returns to the stored choice and shows the error", async () => {
    await languages.loadLanguages();
    launcher.handlers.set_language = () => Promise.reject("Could not save the language: disk full");
    choose("en");
    await languages.pendingSave();
    expect(select().value).toBe("de");
    expect(hint().textContent).toBe("Could not save the language: disk full");
    expect(hint().dataset.tone).toBe("error");
    expect(select().getAttribute("aria-invalid")).toBe("true");
  });

  test("a play waits for a slow language save before it says Launching…", async () => {
    await languages.loadLanguages();
    const panel = createGamePanel(document, { view: createStatusView(document), languages });
    panel.applyStatus(status({ action: "play", installedVersion: "1.4.0", playerName: "Ada" }));
    const save = held();
    launcher.handlers.set_language = () => save.promise;
    launcher.handlers.play_game = () => new Promise(() => {});
    choose("en");
    document.getElementById("primary").click();
    await settle();
    expect(document.getElementById("primary").textContent).toBe("Play");
    expect(launcher.sent("play_game")).toHaveLength(0);
    save.resolve("en");
    await settle();
    expect(document.getElementById("primary").textContent).toBe("Launching…");
    expect(launcher.sent("play_game")).toHaveLength(1);
    expect(launcher.sent("set_player_name")).toHaveLength(0); // the name was already saved
  });
});

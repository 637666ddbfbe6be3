// The document the page script and the stylesheet rely on: its ids, classes, attributes and
// initial texts, and nothing the page's policy would refuse.
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, test } from "vitest";

const source = readFileSync(join(dirname(fileURLToPath(import.meta.url)), "..", "index.html"), "utf8");
const doc = new DOMParser().parseFromString(source, "text/html");
const byId = (id) => doc.getElementById(id);

describe("document head", () => {
  test("language, character set, viewport, title and one module script", () => {
    expect(doc.documentElement.getAttribute("lang")).toBe("en");
    expect(doc.querySelector("meta[charset]").getAttribute("charset")).toBe("UTF-8");
    expect(doc.querySelector('meta[name="viewport"]').getAttribute("content")).toBe(
      "width=device-width, initial-scale=1.0",
    );
    expect(doc.title).toBe("Tarnwick");
    const scripts = doc.querySelectorAll("script");
    expect(scripts).toHaveLength(1);
    expect(scripts[0].getAttribute("type")).toBe("module");
    expect(scripts[0].getAttribute("src")).toBe("/src/main.js");
  });

  test("no inline script, no inline style, no style attribute", () => {
    expect(doc.querySelectorAll("style, [style]")).toHaveLength(0);
    for (const script of doc.querySelectorAll("script")) expect(script.textContent).toBe("");
    for (const element of doc.querySelectorAll("*")) {
      for (const { name } of element.attributes) expect(name.startsWith("on"), name).toBe(false);
    }
  });
});

describe("body", () => {
  test("backdrop, shell, brand in this order", () => {
    const [backdrop, shell] = doc.body.children;
    expect(backdrop.className).toBe("backdrop");
    expect(backdrop.getAttribute("aria-hidden")).toBe("true");
    expect(shell.tagName).toBe("MAIN");
    expect(shell.className).toBe("shell");
    const parts = [...shell.children].map((e) => `${e.tagName.toLowerCase()}.${e.className}`);
    expect(parts).toEqual(["header.brand", "section.account", "section.panel", "footer.footer"]);
    const brand = shell.querySelector(".brand");
    expect(brand.querySelector(".eyebrow").textContent).toBe("Launcher");
    expect(brand.querySelector("h1").textContent).toBe("Tarnwick");
    expect(brand.querySelector(".rule").getAttribute("aria-hidden")).toBe("true");
  });

  test("account panel", () => {
    const account = byId("account");
    expect(account.tagName).toBe("SECTION");
    expect(account.className).toBe("account");
    expect(account.getAttribute("aria-label")).toBe("Account");
    expect(account.dataset.state).toBe("loading");
    expect(account.hasAttribute("aria-busy")).toBe(false);
    for (const id of ["account-main", "account-title", "account-line", "account-invite", "account-actions", "account-notice"]) {
      expect(byId(id).classList.contains(id), id).toBe(true);
    }
    expect(byId("account-title").textContent).toBe("Account");
    expect(byId("account-line").textContent).toBe("Checking your sign-in…");
    expect(byId("account-invite").hidden).toBe(true);
    expect(byId("account-label").className).toBe("account-label");
    expect(byId("account-label").textContent).toBe("Invitation code");
    expect(byId("account-code").textContent).toBe("");
    const copy = byId("account-copy");
    expect(copy.tagName).toBe("BUTTON");
    expect(copy.className).toBe("link-button");
    expect(copy.getAttribute("type")).toBe("button");
    expect(copy.textContent).toBe("Copy link");
    expect(byId("account-actions").children).toHaveLength(0);
    const notice = byId("account-notice");
    expect(notice.getAttribute("role")).toBe("status");
    expect(notice.getAttribute("aria-live")).toBe("polite");
    expect(notice.hidden).toBe(true);
  });

  test("settings", () => {
    const name = byId("player-name");
    expect(name.tagName).toBe("INPUT");
    expect(name.getAttribute("maxlength")).toBe("18");
    expect(name.getAttribute("autocomplete")).toBe("nickname");
    expect(name.getAttribute("spellcheck")).toBe("false");
    expect(name.getAttribute("placeholder")).toBe("Your name in the lobby");
    expect(name.getAttribute("aria-describedby")).toBe("player-hint");
    expect(doc.querySelector('label[for="player-name"]').textContent).toBe("Player name");
    expect(byId("player-hint").className).toBe("setting-hint");
    expect(byId("player-hint").textContent).toBe("Shown to other players. Up to 18 characters.");

    const language = byId("language");
    expect(language.tagName).toBe("SELECT");
    expect(language.parentElement.className).toBe("select");
    expect(language.getAttribute("aria-describedby")).toBe("language-hint");
    expect(doc.querySelector('label[for="language"]').textContent).toBe("Language");
    const options = [...language.querySelectorAll("option")];
    expect(options.map((o) => [o.getAttribute("value"), o.textContent])).toEqual([["", "Automatic"]]);
    expect(byId("language-hint").className).toBe("setting-hint");
    expect(byId("language-hint").textContent).toBe(
      "Automatic uses the in-game setting or your system language.",
    );
    expect(doc.querySelector(".panel").getAttribute("aria-label")).toBe("Game status");
    expect(doc.querySelector(".panel > .settings")).not.toBeNull();
  });

  test("versions, activity and the primary button", () => {
    const rows = [...doc.querySelectorAll("dl.versions > div")].map((row) => [
      row.querySelector("dt").textContent,
      row.querySelector("dd").id,
      row.querySelector("dd").textContent,
    ]);
    expect(rows).toEqual([
      ["Installed", "installed-version", "—"],
      ["Available", "available-version", "—"],
    ]);
    const status = byId("status");
    expect(status.className).toBe("status");
    expect(status.parentElement.className).toBe("activity");
    expect(status.getAttribute("role")).toBe("status");
    expect(status.getAttribute("aria-live")).toBe("polite");
    expect(status.textContent).toBe("Starting…");

    const progress = byId("progress");
    expect(progress.className).toBe("progress");
    expect(progress.getAttribute("role")).toBe("progressbar");
    expect(progress.getAttribute("aria-label")).toBe("Progress");
    expect(progress.getAttribute("aria-valuemin")).toBe("0");
    expect(progress.getAttribute("aria-valuemax")).toBe("100");
    expect(progress.hasAttribute("aria-valuenow")).toBe(false);
    expect(progress.hidden).toBe(true);
    expect(byId("progress-fill").parentElement.id).toBe("progress-track");
    expect(byId("progress-percent").parentElement.id).toBe("progress-meta");
    expect(byId("progress-percent").textContent).toBe("0%");
    expect(byId("progress-detail").textContent).toBe("");
    for (const id of ["progress-track", "progress-fill", "progress-meta"]) {
      expect(byId(id).className).toBe(id);
    }

    const primary = byId("primary");
    expect(primary.className).toBe("primary");
    expect(primary.getAttribute("type")).toBe("button");
    expect(primary.disabled).toBe(true);
    expect(primary.textContent).toBe("Please wait");
  });

  test("footer", () => {
    const footer = doc.querySelector("footer.footer");
    expect(byId("launcher-version").textContent).toBe("…");
    expect(byId("launcher-version").parentElement.textContent).toBe("Launcher …");
    const separator = [...footer.children].find((e) => e.textContent === "·");
    expect(separator.getAttribute("aria-hidden")).toBe("true");
    const website = byId("website");
    expect(website.tagName).toBe("A");
    // The build puts the deployment's web-site address into both.
    expect(website.getAttribute("href")).toBe("%VITE_WEBSITE%");
    expect(website.textContent).toBe("%VITE_WEBSITE%");
  });
});

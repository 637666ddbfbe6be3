import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { COPY_LABEL_MS, INVITATION_SENTENCE, createAccountPanel, startAccountPanel } from "../src/account-panel.js";
import { accountStatus, held, installLauncher, loadDocument, settle } from "./page-fixture.js";

const byId = (id) => document.getElementById(id);
const buttons = () =>
  [...byId("account-actions").children].map((b) => [b.tagName, b.type, b.className, b.textContent]);
const button = (label) => [...byId("account-actions").children].find((b) => b.textContent === label);
const notice = () => {
  const line = byId("account-notice");
  return line.hidden ? null : { text: line.textContent, tone: line.dataset.tone };
};
const plain = (label) => ["BUTTON", "button", "account-button", label];
const highlighted = (label) => ["BUTTON", "button", "account-button primary-small", label];
const SITE = "https://account.tarnwick.com";
const LINK = `${SITE}/register?invite=KX7-22Q`;
const OFFLINE = " · offline: the account server can't be reached right now.";

describe("status to panel", () => {
  beforeEach(() => {
    loadDocument();
    installLauncher();
  });

  test.each([
    // fields of the status, then title, line, invitation code shown (or null), buttons
    [
      {},
      "Not signed in",
      `Sign in to play online; offline matches need no account. ${INVITATION_SENTENCE}`,
      null,
      [highlighted("Sign in"), plain("Create account")],
    ],
    [
      { state: "waiting" },
      "Finish in your browser…",
      "Sign in or create your account on the page that opened, then come back here.",
      null,
      [plain("Open the page again"), plain("Cancel")],
    ],
    [
      { state: "signedIn", shownName: "Ada#0042", access: "Full game", invitationCode: "KX7-22Q", inviteLink: LINK },
      "Ada#0042",
      "Full game",
      "KX7-22Q",
      [plain("Manage account"), plain("Sign out")],
    ],
    [
      { state: "signedIn", shownName: "Ada#0042", access: null },
      "Ada#0042",
      "",
      null,
      [plain("Manage account"), plain("Sign out")],
    ],
    [
      { state: "signedIn", shownName: null, access: "Early access", offline: true },
      "Signed in",
      `Early access${OFFLINE}`,
      null,
      [plain("Manage account"), plain("Sign out")],
    ],
    [
      { state: "signedIn", shownName: "Ada#0042", access: null, offline: true },
      "Ada#0042",
      `Signed in${OFFLINE}`,
      null,
      [plain("Manage account"), plain("Sign out")],
    ],
    [
      { state: "signedIn", shownName: "Ada#0042", access: "Full game", invitationCode: "KX7-22Q", inviteLink: null },
      "Ada#0042",
      "Full game",
      null,
      [plain("Manage account"), plain("Sign out")],
    ],
    [
      { state: "signedIn", shownName: "Ada#0042", access: "Full game", invitationCode: "KX7-22Q", inviteLink: "" },
      "Ada#0042",
      "Full game",
      null,
      [plain("Manage account"), plain("Sign out")],
    ],
    [
      { state: "signedIn", shownName: "Ada#0042", access: "Full game", invitationCode: "", inviteLink: LINK },
      "Ada#0042",
      "Full game",
      null,
      [plain("Manage account"), plain("Sign out")],
    ],
    [
      { state: "noAccess", shownName: "Ada#0042", invitationCode: "KX7-22Q", inviteLink: LINK },
      "Ada#0042",
      "Early access has ended. Online play needs Tarnwick from Steam.",
      null,
      [highlighted("Tarnwick on Steam"), plain("Manage account"), plain("Sign out")],
    ],
    [
      { state: "noAccess", shownName: null },
      "Signed in",
      "Early access has ended. Online play needs Tarnwick from Steam.",
      null,
      [highlighted("Tarnwick on Steam"), plain("Manage account"), plain("Sign out")],
    ],
  ])("%o", (fields, title, line, code, expectedButtons) => {
    const panel = createAccountPanel(document);
    byId("account-code").textContent = "stale";
    byId("account-copy").textContent = "Link copied";
    panel.renderAccount(accountStatus(fields));
    expect(byId("account").dataset.state).toBe(fields.state ?? "signedOut");
    expect(byId("account-title").textContent).toBe(title);
    expect(byId("account-line").textContent).toBe(line);
    expect(byId("account-invite").hidden).toBe(code === null);
    if (code !== null) {
      expect(byId("account-code").textContent).toBe(code);
      expect(byId("account-copy").textContent).toBe("Copy link");
    }
    expect(buttons()).toEqual(expectedButtons);
    expect(notice()).toBeNull();
  });

  test("a state the panel does not know keeps title and line, shows no buttons and still the notice", () => {
    const panel = createAccountPanel(document);
    panel.renderAccount(accountStatus({ state: "signedIn", shownName: "Ada#0042", invitationCode: "K", inviteLink: LINK }));
    panel.renderAccount(accountStatus({ state: "suspended", notice: { text: "Later.", tone: "ok" } }));
    expect(byId("account").dataset.state).toBe("suspended");
    expect(byId("account-title").textContent).toBe("Ada#0042");
    expect(byId("account-invite").hidden).toBe(true);
    expect(buttons()).toEqual([]);
    expect(notice()).toEqual({ text: "Later.", tone: "ok" });
  });

  test("the notice line: shown in its tone (info when it has none), hidden and emptied for null", () => {
    const panel = createAccountPanel(document);
    panel.showNotice({ text: "Signed in as Ada#0042.", tone: "ok" });
    expect(notice()).toEqual({ text: "Signed in as Ada#0042.", tone: "ok" });
    panel.showNotice({ text: "Plain." });
    expect(notice()).toEqual({ text: "Plain.", tone: "info" });
    panel.showNotice(null);
    expect(byId("account-notice").hidden).toBe(true);
    expect(byId("account-notice").textContent).toBe("");
    panel.showNotice({ text: "Signed out.", tone: "info" });
    panel.renderAccount(accountStatus({ notice: null }));
    expect(byId("account-notice").hidden).toBe(true);
  });
});

describe("start", () => {
  let launcher;
  beforeEach(() => {
    loadDocument();
    launcher = installLauncher({ log_message: () => null });
  });

  test("both subscriptions stand before the status is asked for", async () => {
    const order = [];
    const listen = window.__TW__.listen;
    window.__TW__.listen = (event, handler) => {
      order.push(`listen ${event}`);
      return listen(event, handler);
    };
    launcher.handlers.account_status = () => {
      order.push("account_status");
      return accountStatus();
    };
    await startAccountPanel(() => {}, document);
    expect(order).toEqual(["listen account", "listen notice", "account_status"]);
    expect(byId("account-title").textContent).toBe("Not signed in");
  });

  test("an event and the answer: whichever is rendered last stands", async () => {
    const answer = held();
    launcher.handlers.account_status = () => answer.promise;
    const started = startAccountPanel(() => {}, document);
    await settle();
    launcher.listeners[0].handler({ payload: accountStatus({ state: "signedIn", shownName: "Ada#0042" }) });
    expect(byId("account-title").textContent).toBe("Ada#0042");
    answer.resolve(accountStatus({ state: "waiting" }));
    await started;
    expect(byId("account").dataset.state).toBe("waiting");
    launcher.listeners[0].handler({ payload: accountStatus({ state: "noAccess", shownName: "Ada#0042" }) });
    expect(byId("account").dataset.state).toBe("noAccess");
  });

  test("a notice event goes to the sink with its tone", async () => {
    launcher.handlers.account_status = () => accountStatus();
    const sink = vi.fn();
    await startAccountPanel(sink, document);
    launcher.listeners[1].handler({ payload: { text: "The replay could not start.", tone: "error" } });
    expect(sink).toHaveBeenCalledWith("The replay could not start.", "error");
    expect(notice()).toBeNull();
  });

  test("a failed status: signed out with the error as an error notice, and a warn line", async () => {
    launcher.handlers.account_status = () => Promise.reject("No home folder found for the sign-in file.");
    await startAccountPanel(() => {}, document);
    expect(byId("account").dataset.state).toBe("signedOut");
    expect(byId("account-title").textContent).toBe("Not signed in");
    expect(buttons()).toEqual([highlighted("Sign in"), plain("Create account")]);
    expect(notice()).toEqual({ text: "No home folder found for the sign-in file.", tone: "error" });
    expect(launcher.sent("log_message").map((c) => c.args)).toEqual([
      { level: "warn", message: "account status failed: No home folder found for the sign-in file." },
    ]);
  });

  test("a subscription that cannot be made stops the start: no status, the loading texts stay", async () => {
    window.__TW__.listen = (event) => (event === "notice" ? Promise.reject("refused") : Promise.resolve(() => {}));
    await expect(startAccountPanel(() => {}, document)).rejects.toBe("refused");
    expect(launcher.sent("account_status")).toHaveLength(0);
    expect(launcher.sent("log_message")).toHaveLength(0);
    expect(byId("account").dataset.state).toBe("loading");
    expect(byId("account-title").textContent).toBe("Account");
    expect(byId("account-line").textContent).toBe("Checking your sign-in…");
    expect(buttons()).toEqual([]);
  });
});

describe("actions", () => {
  let launcher;
  let panel;
  beforeEach(async () => {
    loadDocument();
    launcher = installLauncher({ log_message: () => null, account_status: () => accountStatus() });
    panel = await startAccountPanel(() => {}, document);
  });

  test.each([
    ["Sign in", "account_sign_in", { register: false }],
    ["Create account", "account_sign_in", { register: true }],
  ])("%s: the notice says the browser opens, the panel is busy, a second click does nothing", async (label, command, args) => {
    const answer = held();
    launcher.handlers[command] = () => answer.promise;
    button(label).click();
    button(label).click();
    button("Sign in").click();
    expect(launcher.sent(command).map((c) => c.args)).toEqual([args]);
    expect(byId("account").getAttribute("aria-busy")).toBe("true");
    expect(notice()).toEqual({ text: "Opening your browser…", tone: "info" });
    answer.resolve(accountStatus({ state: "waiting" }));
    await settle();
    expect(byId("account").hasAttribute("aria-busy")).toBe(false);
    expect(byId("account").dataset.state).toBe("waiting");
    expect(notice()).toBeNull();
  });

  test.each([
    ["Open the page again", "account_reopen"],
    ["Cancel", "account_cancel"],
  ])("%s answers null: the panel stays waiting until the account event comes", async (label, command) => {
    panel.renderAccount(accountStatus({ state: "waiting" }));
    launcher.handlers[command] = () => null;
    button(label).click();
    await settle();
    expect(launcher.sent(command).map((c) => c.args)).toEqual([undefined]);
    expect(byId("account").dataset.state).toBe("waiting");
    expect(buttons()).toEqual([plain("Open the page again"), plain("Cancel")]);
    launcher.listeners[0].handler({ payload: accountStatus({ notice: { text: "Sign-in cancelled.", tone: "info" } }) });
    expect(byId("account-title").textContent).toBe("Not signed in");
    expect(notice()).toEqual({ text: "Sign-in cancelled.", tone: "info" });
  });

  test("Sign out renders the answer", async () => {
    panel.renderAccount(accountStatus({ state: "signedIn", shownName: "Ada#0042", invitationCode: "K", inviteLink: LINK }));
    launcher.handlers.account_sign_out = () => accountStatus({ notice: { text: "Signed out.", tone: "info" } });
    button("Sign out").click();
    await settle();
    expect(byId("account-title").textContent).toBe("Not signed in");
    expect(byId("account-invite").hidden).toBe(true);
    expect(notice()).toEqual({ text: "Signed out.", tone: "info" });
  });

  test.each([
    ["Sign in", {}, "sign in"],
    ["Open the page again", { state: "waiting" }, "open the page again"],
    ["Cancel", { state: "waiting" }, "cancel"],
    ["Sign out", { state: "signedIn", shownName: "Ada#0042" }, "sign out"],
  ])("%s fails: an error notice and an error line, the panel otherwise unchanged", async (label, fields, busyText) => {
    panel.renderAccount(accountStatus(fields));
    const before = [byId("account-title").textContent, byId("account-line").textContent, buttons()];
    for (const command of ["account_sign_in", "account_reopen", "account_cancel", "account_sign_out"]) {
      launcher.handlers[command] = () => Promise.reject("No sign-in is waiting.");
    }
    button(label).click();
    await settle();
    expect(notice()).toEqual({ text: "No sign-in is waiting.", tone: "error" });
    expect([byId("account-title").textContent, byId("account-line").textContent, buttons()]).toEqual(before);
    expect(byId("account").hasAttribute("aria-busy")).toBe(false);
    expect(launcher.sent("log_message").map((c) => c.args)).toEqual([
      { level: "error", message: `${busyText} failed: No sign-in is waiting.` },
    ]);
  });

  test.each([
    ["Manage account", { state: "signedIn" }, "account"],
    ["Tarnwick on Steam", { state: "noAccess" }, "store"],
  ])("%s opens the %s page, not as busy; a failure is a warn line and an error notice", async (label, fields, page) => {
    panel.renderAccount(accountStatus(fields));
    const opened = held();
    launcher.handlers.open_page = () => opened.promise;
    button(label).click();
    expect(launcher.sent("open_page").map((c) => c.args)).toEqual([{ page }]);
    expect(byId("account").hasAttribute("aria-busy")).toBe(false);

    // A busy action may begin while the page opens; then the page buttons ignore clicks.
    const signOut = held();
    launcher.handlers.account_sign_out = () => signOut.promise;
    button("Sign out").click();
    button(label).click();
    expect(launcher.sent("open_page")).toHaveLength(1);
    signOut.resolve(null);

    opened.reject(new Error("no browser"));
    await settle();
    expect(notice()).toEqual({ text: "no browser", tone: "error" });
    expect(launcher.sent("log_message").map((c) => c.args)).toEqual([
      { level: "warn", message: `open ${page} failed: no browser` },
    ]);
  });

  test("runBusy: aria-busy while the call runs, any answer but null rendered, cleared after a failure", async () => {
    const call = held();
    const run = panel.runBusy("sign out", () => call.promise);
    expect(byId("account").getAttribute("aria-busy")).toBe("true");
    // While one runs, another does not start.
    const second = vi.fn();
    await panel.runBusy("cancel", second);
    expect(second).not.toHaveBeenCalled();
    call.resolve(accountStatus({ state: "waiting" }));
    await run;
    expect(byId("account").hasAttribute("aria-busy")).toBe(false);
    expect(byId("account").dataset.state).toBe("waiting");

    await panel.runBusy("cancel", () => null);
    expect(byId("account").dataset.state).toBe("waiting");
    await panel.runBusy("cancel", () => Promise.reject({ code: 7 }));
    expect(notice()).toEqual({ text: '{"code":7}', tone: "error" });
    expect(byId("account").hasAttribute("aria-busy")).toBe(false);
  });
});

describe("copy link", () => {
  let panel;
  let writeText;
  let execCommand;
  let copiedArea;
  const copy = byId.bind(null, "account-copy");

  beforeEach(async () => {
    vi.useFakeTimers();
    loadDocument();
    installLauncher({ log_message: () => null });
    panel = createAccountPanel(document);
    panel.renderAccount(
      accountStatus({ state: "signedIn", shownName: "Ada#0042", access: "Full game", invitationCode: "KX7-22Q", inviteLink: LINK }),
    );
    writeText = vi.fn(() => Promise.resolve());
    vi.stubGlobal("navigator", { clipboard: { writeText } });
    copiedArea = null;
    execCommand = vi.fn((name) => {
      const area = document.querySelector("textarea");
      copiedArea = area && {
        value: area.value,
        readOnly: area.readOnly,
        position: area.style.position,
        opacity: area.style.opacity,
        selected: area.selectionStart === 0 && area.selectionEnd === area.value.length,
        name,
      };
      return true;
    });
    document.execCommand = execCommand;
  });

  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
    delete document.execCommand;
  });

  async function clickCopy() {
    copy().click();
    await vi.advanceTimersByTimeAsync(0);
  }

  test("through the web view's clipboard; the label returns after 2000 ms", async () => {
    await clickCopy();
    expect(writeText).toHaveBeenCalledWith(LINK);
    expect(execCommand).not.toHaveBeenCalled();
    expect(copy().textContent).toBe("Link copied");
    await vi.advanceTimersByTimeAsync(COPY_LABEL_MS - 1);
    expect(copy().textContent).toBe("Link copied");
    await vi.advanceTimersByTimeAsync(1);
    expect(copy().textContent).toBe("Copy link");
    expect(notice()).toBeNull();
  });

  test.each([
    ["the clipboard refuses", () => vi.stubGlobal("navigator", { clipboard: { writeText: () => Promise.reject(new Error("denied")) } })],
    ["there is no clipboard", () => vi.stubGlobal("navigator", {})],
  ])("when %s, a hidden read-only text area and the copy command", async (_, setUp) => {
    setUp();
    await clickCopy();
    expect(copiedArea).toEqual({ value: LINK, readOnly: true, position: "fixed", opacity: "0", selected: true, name: "copy" });
    expect(document.querySelector("textarea")).toBeNull();
    expect(copy().textContent).toBe("Link copied");
    expect(notice()).toBeNull();
  });

  test("when the copy command fails too: Copy failed for 2000 ms and the link in the notice", async () => {
    writeText.mockImplementation(() => Promise.reject(new Error("denied")));
    execCommand.mockImplementation(() => false);
    await clickCopy();
    expect(copy().textContent).toBe("Copy failed");
    expect(notice()).toEqual({ text: `Copy this link: ${LINK}`, tone: "info" });
    expect(document.querySelector("textarea")).toBeNull();
    await vi.advanceTimersByTimeAsync(COPY_LABEL_MS);
    expect(copy().textContent).toBe("Copy link");
  });

  test("not blocked while busy; a second copy starts the 2000 ms again", async () => {
    const call = held();
    panel.runBusy("sign out", () => call.promise);
    await clickCopy();
    expect(copy().textContent).toBe("Link copied");
    await vi.advanceTimersByTimeAsync(1500);
    await clickCopy();
    await vi.advanceTimersByTimeAsync(1500);
    expect(copy().textContent).toBe("Link copied");
    await vi.advanceTimersByTimeAsync(500);
    expect(copy().textContent).toBe("Copy link");
    expect(writeText).toHaveBeenCalledTimes(2);
  });

  test("without an invitation link nothing happens", async () => {
    panel.renderAccount(accountStatus({ state: "signedIn", shownName: "Ada#0042", invitationCode: "KX7-22Q", inviteLink: null }));
    await clickCopy();
    expect(writeText).not.toHaveBeenCalled();
    expect(execCommand).not.toHaveBeenCalled();
    expect(copy().textContent).toBe("Copy link");
  });
});

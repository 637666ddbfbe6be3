import { errorText } from "./errors.js";
import { invoke, listen } from "./ipc.js";
import { logToLauncher } from "./launcher-log.js";

export const INVITATION_SENTENCE =
  "Have an invitation code? You need one to create an account during early access.";
const OFFLINE_TAIL = " · offline: the account server can't be reached right now.";
const OPENING_BROWSER = { text: "Opening your browser…", tone: "info" };
const COPY_LABEL = "Copy link";
export const COPY_LABEL_MS = 2000;

// Every button the panel can show: its label, whether it is highlighted, and what a click does.
const BUTTONS = {
  signIn: { label: "Sign in", highlighted: true },
  register: { label: "Create account" },
  reopen: { label: "Open the page again" },
  cancel: { label: "Cancel" },
  manage: { label: "Manage account" },
  store: { label: "Tarnwick on Steam", highlighted: true },
  signOut: { label: "Sign out" },
};

// The calls behind the buttons that wait for the launcher: the busy text and the command.
const BUSY_ACTIONS = {
  signIn: { busy: "sign in", command: "account_sign_in", args: { register: false }, before: OPENING_BROWSER },
  register: { busy: "sign in", command: "account_sign_in", args: { register: true }, before: OPENING_BROWSER },
  reopen: { busy: "open the page again", command: "account_reopen" },
  cancel: { busy: "cancel", command: "account_cancel" },
  signOut: { busy: "sign out", command: "account_sign_out" },
};
const PAGE_ACTIONS = { manage: "account", store: "store" };

const nonEmpty = (text) => typeof text === "string" && text !== "";

// What an AccountStatus makes of the panel, without the document: texts, the invitation box and
// the buttons in their order. Null for a state the panel does not know (title and line stay).
export function accountView(status) {
  const name = status.shownName ?? "Signed in";
  switch (status.state) {
    case "signedOut":
      return {
        title: "Not signed in",
        line: `Sign in to play online; offline matches need no account. ${INVITATION_SENTENCE}`,
        invite: null,
        buttons: ["signIn", "register"],
      };
    case "waiting":
      return {
        title: "Finish in your browser…",
        line: "Sign in or create your account on the page that opened, then come back here.",
        invite: null,
        buttons: ["reopen", "cancel"],
      };
    case "signedIn":
      return {
        title: name,
        line: status.offline ? `${status.access ?? "Signed in"}${OFFLINE_TAIL}` : (status.access ?? ""),
        invite:
          nonEmpty(status.invitationCode) && nonEmpty(status.inviteLink) ? status.invitationCode : null,
        buttons: ["manage", "signOut"],
      };
    case "noAccess":
      return {
        title: name,
        line: "Early access has ended. Online play needs Tarnwick from Steam.",
        invite: null,
        buttons: ["store", "manage", "signOut"],
      };
    default:
      return null;
  }
}

// Writes the text to the system clipboard: the web view's clipboard service first, else a hidden
// read-only text area and the document's copy command. Resolves to whether it worked.
export async function copyText(doc, text) {
  try {
    await globalThis.navigator.clipboard.writeText(text);
    return true;
  } catch {
    return copyThroughTextArea(doc, text);
  }
}

function copyThroughTextArea(doc, text) {
  const area = doc.createElement("textarea");
  area.value = text;
  area.readOnly = true;
  area.setAttribute("aria-hidden", "true");
  area.tabIndex = -1;
  Object.assign(area.style, { position: "fixed", top: "0", left: "0", opacity: "0", userSelect: "text" });
  area.style.setProperty("-webkit-user-select", "text");
  const focused = doc.activeElement;
  doc.body.appendChild(area);
  try {
    area.focus();
    area.select();
    return doc.execCommand("copy") === true;
  } catch {
    return false;
  } finally {
    area.remove();
    focused?.focus?.();
  }
}

// The account panel of the page (section #account): renders every AccountStatus it is given and
// offers the actions that fit it. It decides nothing about the account itself.
export function createAccountPanel(doc) {
  const section = doc.getElementById("account");
  const title = doc.getElementById("account-title");
  const line = doc.getElementById("account-line");
  const invite = doc.getElementById("account-invite");
  const code = doc.getElementById("account-code");
  const copyButton = doc.getElementById("account-copy");
  const actions = doc.getElementById("account-actions");
  const notice = doc.getElementById("account-notice");

  let lastStatus = null;
  let busy = false;
  let copyLabelTimer = null;

  function setCopyLabel(text) {
    clearTimeout(copyLabelTimer);
    copyLabelTimer = null;
    copyButton.textContent = text;
  }

  function showNotice(value) {
    if (value == null) {
      notice.hidden = true;
      notice.textContent = "";
      return;
    }
    notice.textContent = value.text ?? "";
    notice.dataset.tone = value.tone ?? "info";
    notice.hidden = false;
  }

  function renderAccount(status) {
    const record = status !== null && typeof status === "object" ? status : {};
    lastStatus = record;
    section.dataset.state = String(record.state);
    invite.hidden = true;
    const view = accountView(record);
    if (view) {
      title.textContent = view.title;
      line.textContent = view.line;
      if (view.invite !== null) {
        code.textContent = view.invite;
        setCopyLabel(COPY_LABEL);
        invite.hidden = false;
      }
    }
    actions.replaceChildren(...(view ? view.buttons.map(makeButton) : []));
    showNotice(record.notice ?? null);
  }

  // Marks the panel busy while the call runs; an answer that is a status is rendered, a failure
  // is logged and shown. Refuses to start while another busy action runs.
  async function runBusy(busyText, call) {
    if (busy) return;
    busy = true;
    section.setAttribute("aria-busy", "true");
    try {
      const answer = await call();
      if (answer != null) renderAccount(answer);
    } catch (error) {
      const text = errorText(error);
      logToLauncher("error", `${busyText} failed: ${text}`);
      showNotice({ text, tone: "error" });
    } finally {
      busy = false;
      section.removeAttribute("aria-busy");
    }
  }

  function openPage(page) {
    invoke("open_page", { page }).catch((error) => {
      const text = errorText(error);
      logToLauncher("warn", `open ${page} failed: ${text}`);
      showNotice({ text, tone: "error" });
    });
  }

  function click(name) {
    if (busy) return;
    if (Object.hasOwn(PAGE_ACTIONS, name)) {
      openPage(PAGE_ACTIONS[name]);
      return;
    }
    const action = BUSY_ACTIONS[name];
    if (action.before) showNotice(action.before);
    runBusy(action.busy, () => invoke(action.command, action.args));
  }

  function makeButton(name) {
    const { label, highlighted } = BUTTONS[name];
    const button = doc.createElement("button");
    button.type = "button";
    button.className = highlighted ? "account-button primary-small" : "account-button";
    button.textContent = label;
    button.addEventListener("click", () => click(name));
    return button;
  }

  async function copyInviteLink() {
    const link = lastStatus?.inviteLink;
    if (!nonEmpty(link)) return;
    const copied = await copyText(doc, link);
    setCopyLabel(copied ? "Link copied" : "Copy failed");
    copyLabelTimer = setTimeout(() => {
      copyLabelTimer = null;
      copyButton.textContent = COPY_LABEL;
    }, COPY_LABEL_MS);
    if (!copied) showNotice({ text: `Copy this link: ${link}`, tone: "info" });
  }
  copyButton.addEventListener("click", () => {
    copyInviteLink();
  });

  // Both subscriptions stand before the status is asked for, so an "account" event sent in the
  // meantime is not lost. A failed subscription stops the start: the panel keeps its loading texts.
  async function start(noticeSink) {
    await listen("account", (status) => renderAccount(status));
    await listen("notice", (value) => noticeSink(value?.text ?? "", value?.tone ?? "info"));
    try {
      renderAccount(await invoke("account_status"));
    } catch (error) {
      const text = errorText(error);
      logToLauncher("warn", `account status failed: ${text}`);
      renderAccount({
        state: "signedOut",
        shownName: null,
        access: null,
        invitationCode: null,
        inviteLink: null,
        offline: false,
        notice: { text, tone: "error" },
      });
    }
  }

  return { start, renderAccount, showNotice, runBusy };
}

// Starts the panel on the page's document; the notice sink gets each "notice" event's text and
// tone. Resolves to the panel once its first status is rendered.
export async function startAccountPanel(noticeSink, doc = globalThis.document) {
  const panel = createAccountPanel(doc);
  await panel.start(noticeSink);
  return panel;
}

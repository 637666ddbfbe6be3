import { errorText } from "./errors.js";
import { formatMegabytes } from "./format.js";
import { createChannel, invoke } from "./ipc.js";

const NAME_HINT = "Shown to other players. Up to 18 characters.";
const NAME_NEEDED = "Enter a player name to play.";

const ACTION_LABELS = {
  install: "Install",
  update: "Update",
  play: "Play",
  retry: "Retry",
  unavailable: "Unavailable",
};

const PHASE_TEXTS = {
  downloading: "Downloading…",
  verifying: "Verifying download…",
  extracting: "Installing files…",
  finalizing: "Finishing up…",
};

// The status a LauncherStatus gives the view: texts, tones and the button, without the document.
export function statusView(status) {
  const installed = status.installedVersion ?? null;
  const available = status.availableVersion ?? null;
  const platform = status.platform ?? null;
  const action = Object.hasOwn(ACTION_LABELS, status.action) ? status.action : "unavailable";
  let message = status.message ?? "";
  if ((action === "install" || action === "update") && status.downloadBytes) {
    message += ` ${formatMegabytes(status.downloadBytes)} MB download.`;
  }
  return {
    launcherVersion: `v${status.launcherVersion}`,
    installed: { text: installed ?? "Not installed", dim: !installed },
    available: {
      text: available ?? (typeof platform === "string" && platform !== "" ? "Offline" : "—"),
      dim: !available,
    },
    message,
    tone: action === "retry" ? "error" : "info",
    label: ACTION_LABELS[action],
    action,
  };
}

// The detail line under the bar for one progress message, with whether the bar sweeps.
export function progressView(event) {
  const { phase, done = 0, total = 0 } = event;
  if (phase === "downloading") {
    const rate = formatMegabytes(event.bytesPerSec);
    return {
      done,
      total,
      detail: `${formatMegabytes(done)} / ${formatMegabytes(total)} MB · ${rate} MB/s`,
    };
  }
  if (phase === "verifying") return { done, total: total > 0 ? total : 0, detail: "Checking signature" };
  return { done: 0, total: 0, detail: "" };
}

// The game panel: versions, status line, progress bar, the primary button, the player name.
export function createGamePanel(doc, { view, languages }) {
  const primary = doc.getElementById("primary");
  const nameField = doc.getElementById("player-name");
  const nameHint = doc.getElementById("player-hint");
  const launcherVersion = doc.getElementById("launcher-version");
  const installedVersion = doc.getElementById("installed-version");
  const availableVersion = doc.getElementById("available-version");

  let action = null; // none before the first status and while a step the button started runs
  let savedName = "";
  let playStarting = false;

  const nameIsBlank = () => nameField.value.trim() === "";

  function applyEnabledRule() {
    primary.disabled = action === null || action === "unavailable" || (action === "play" && nameIsBlank());
  }

  function setButton(label, nextAction) {
    primary.textContent = label;
    action = nextAction;
    applyEnabledRule();
  }

  function showNameHint(text, tone, invalid) {
    nameHint.textContent = text;
    nameHint.dataset.tone = tone;
    nameField.setAttribute("aria-invalid", invalid ? "true" : "false");
  }

  function showValue(element, { text, dim }) {
    element.textContent = text;
    element.classList.toggle("dim", dim);
  }

  // The footer, the versions and the saved name of a status.
  function showValues(status, shown) {
    launcherVersion.textContent = shown.launcherVersion;
    showValue(installedVersion, shown.installed);
    showValue(availableVersion, shown.available);
    // A name being edited is never overwritten.
    if (status.playerName && doc.activeElement !== nameField) {
      savedName = status.playerName;
      nameField.value = status.playerName;
    }
  }

  function applyStatus(status) {
    const shown = statusView(status);
    showValues(status, shown);
    view.showStatus(shown.message, shown.tone);
    view.hideProgress();
    setButton(shown.label, shown.action);
    if (action === "play" && nameIsBlank()) {
      showNameHint(NAME_NEEDED, "info", false);
      nameField.focus();
    } else if (!primary.disabled) {
      primary.focus();
    }
  }

  async function refreshStatus() {
    setButton("Please wait", null);
    view.showStatus("Checking for game updates…");
    let status;
    try {
      status = await invoke("get_status");
    } catch (error) {
      view.showStatus(`Something went wrong: ${errorText(error)}`, "error");
      setButton("Retry", "retry");
      return;
    }
    applyStatus(status);
  }

  function showInstallProgress(event) {
    const text = PHASE_TEXTS[event?.phase];
    if (!text) return;
    view.showStatus(text);
    const shown = progressView(event);
    view.showProgress(shown.done, shown.total, shown.detail);
  }

  function showInstallFailure(kind, error) {
    view.hideProgress();
    view.showStatus(`Installation failed: ${errorText(error)}`, "error");
    // Its click repeats the install, not the status check.
    primary.textContent = "Retry";
    action = kind;
    applyEnabledRule();
    primary.focus();
  }

  // Waits for install_game's answer on this channel and shows it as the install's end; false
  // when it answers null (no install ran). answered runs first, with whether the install failed.
  async function showInstallEnd(kind, channel, args, answered = () => {}) {
    let status;
    try {
      status = await invoke("install_game", { onProgress: channel, ...args });
    } catch (error) {
      answered(true);
      showInstallFailure(kind, error);
      return true;
    } finally {
      channel.close?.();
    }
    answered(false);
    if (status === null) return false;
    applyStatus(status);
    languages.loadLanguages(); // the new build may bring another language list
    if (status.action === "play") {
      view.showStatus(`Tarnwick ${status.installedVersion} is installed. Ready to play.`, "ok");
    }
    return true;
  }

  async function runInstall(kind) {
    setButton(kind === "update" ? "Updating…" : "Installing…", null);
    let channel;
    try {
      channel = createChannel(showInstallProgress);
    } catch (error) {
      showInstallFailure(kind, error);
      return;
    }
    view.showProgress(0, 0, "Connecting");
    await showInstallEnd(kind, channel, {});
  }

  // A page loaded again while the install an earlier page started still runs (its web process
  // ended) follows that install to its end instead of offering it again. False when none runs.
  // The versions and the player name come from a status of their own, as the earlier page had
  // them; the install's own answer, when it brings a status, takes their place.
  async function followRunningInstall() {
    let installed = false;
    let asked = false;
    const showValuesMeanwhile = () => {
      if (asked) return;
      asked = true;
      invoke("get_status").then(
        (status) => installed || showValues(status, statusView(status)),
        () => {}, // the install's end says what matters
      );
    };
    let channel;
    try {
      channel = createChannel((event) => {
        primary.textContent = "Installing…";
        showValuesMeanwhile();
        showInstallProgress(event);
      });
    } catch {
      return false; // no bridge: the start sequence says so
    }
    return showInstallEnd("install", channel, { follow: true }, (failed) => {
      if (failed) showValuesMeanwhile();
      else installed = true;
    });
  }

  async function savePlayerName() {
    const text = nameField.value;
    const trimmed = text.trim();
    if (trimmed === "") {
      showNameHint(NAME_NEEDED, "error", true);
      return false;
    }
    if (trimmed === savedName) {
      showNameHint(NAME_HINT, "info", false);
      return true;
    }
    try {
      const stored = await invoke("set_player_name", { name: text });
      savedName = stored;
      nameField.value = stored;
      showNameHint(NAME_HINT, "info", false);
      return true;
    } catch (error) {
      showNameHint(errorText(error), "error", true);
      return false;
    }
  }

  async function runPlay() {
    // A second click while the first one still saves would start the game twice.
    if (playStarting) return;
    playStarting = true;
    try {
      if (!(await savePlayerName())) {
        nameField.focus();
        return;
      }
      await languages.pendingSave();
      setButton("Launching…", null);
      view.showStatus("Starting Tarnwick…");
      try {
        await invoke("play_game");
      } catch (error) {
        view.showStatus(errorText(error), "error");
        setButton("Play", "play");
        primary.focus();
      }
    } finally {
      playStarting = false;
    }
  }

  primary.addEventListener("click", () => {
    if (primary.disabled) return;
    if (action === "install" || action === "update") runInstall(action);
    else if (action === "play") runPlay();
    else if (action === "retry") refreshStatus();
  });

  nameField.addEventListener("input", () => {
    showNameHint(NAME_HINT, "info", false);
    applyEnabledRule();
  });
  nameField.addEventListener("change", () => {
    savePlayerName();
  });
  nameField.addEventListener("keydown", (event) => {
    if (event.key !== "Enter") return;
    event.preventDefault();
    if (action === "play") {
      if (!primary.disabled) primary.click();
    } else {
      savePlayerName();
    }
  });

  return { applyStatus, followRunningInstall, refreshStatus, runInstall, runPlay, savePlayerName };
}

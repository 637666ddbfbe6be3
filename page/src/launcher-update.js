import { errorText } from "./errors.js";
import { formatMegabytes } from "./format.js";
import { createChannel, invoke } from "./ipc.js";
import { logToLauncher } from "./launcher-log.js";
import { SpeedMeter } from "./speed-meter.js";

// How long the page waits for the launcher update check before it goes on to the game status.
export const UPDATE_CHECK_TIMEOUT_MS = 15000;

// The launcher's own update, once per page start: check, then download, install and restart
// with the progress shown in the game panel. It never fails: whatever goes wrong is logged and
// the start sequence goes on to the game status with the running launcher.
export async function checkLauncherUpdate(view, clock) {
  view.showStatus("Checking for launcher updates…");
  let update;
  try {
    update = await invoke("plugin:updater|check", { timeout: UPDATE_CHECK_TIMEOUT_MS });
  } catch (error) {
    logToLauncher("warn", `launcher update check failed: ${errorText(error)}`);
    return;
  }
  if (update === null || update === undefined) {
    logToLauncher("info", "launcher is up to date");
    return;
  }
  const { version, currentVersion } = update;
  logToLauncher("info", `launcher update ${version} available (current ${currentVersion})`);
  view.showStatus(`Updating the launcher to ${version}…`);

  const meter = new SpeedMeter(clock);
  let total = 0;
  let downloaded = 0;
  const onEvent = (message) => {
    if (message?.event === "Started") {
      total = Number(message.data?.contentLength ?? 0) || 0;
      view.showProgress(0, total, "");
    } else if (message?.event === "Progress") {
      downloaded += Number(message.data?.chunkLength ?? 0) || 0;
      const rate = formatMegabytes(meter.tick(downloaded));
      const detail =
        total > 0
          ? `${formatMegabytes(downloaded)} / ${formatMegabytes(total)} MB · ${rate} MB/s`
          : `${formatMegabytes(downloaded)} MB · ${rate} MB/s`;
      view.showProgress(downloaded, total, detail);
    } else {
      view.showProgress(0, 0, "Installing…");
    }
  };
  try {
    await invoke("plugin:updater|download_and_install", { version, onEvent: createChannel(onEvent) });
    logToLauncher("info", `launcher update ${version} installed, relaunching`);
    view.showStatus("Restarting the launcher…", "ok");
    await invoke("plugin:process|restart");
  } catch (error) {
    logToLauncher("error", `launcher update failed: ${errorText(error)}`);
    view.hideProgress();
  }
}

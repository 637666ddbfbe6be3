import { errorText } from "./errors.js";
import { invoke } from "./ipc.js";
import { logToLauncher } from "./launcher-log.js";

// The footer link opens the web site in the player's browser; the page itself never navigates.
export function bindWebsiteLink(doc) {
  doc.getElementById("website").addEventListener("click", (event) => {
    event.preventDefault();
    invoke("open_website").catch((error) => {
      logToLauncher("warn", `open website failed: ${errorText(error)}`);
    });
  });
}

export function showLauncherVersion(doc) {
  invoke("plugin:app|version").then(
    (version) => {
      doc.getElementById("launcher-version").textContent = `v${version}`;
    },
    () => {},
  );
}

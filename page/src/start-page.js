import { startAccountPanel } from "./account-panel.js";
import { bindWebsiteLink, showLauncherVersion } from "./footer.js";
import { createGamePanel } from "./game-panel.js";
import { createLanguageChoice } from "./languages.js";
import { checkLauncherUpdate } from "./launcher-update.js";
import { createStatusView } from "./status-view.js";

// Wires the page's parts to the document and runs the start sequence: the version, the language
// list and the account panel start without waiting for each other; the launcher update check
// runs to its end before the game status is asked for, unless the page follows an install that
// an earlier document of it started.
export async function startPage(doc) {
  const view = createStatusView(doc);
  const languages = createLanguageChoice(doc);
  const panel = createGamePanel(doc, { view, languages });
  bindWebsiteLink(doc);

  showLauncherVersion(doc);
  languages.loadLanguages();
  startAccountPanel(view.showStatus, doc).catch(() => {});
  // Loaded again during an install: the launcher update waits for the next start, and the
  // install's end is the game status.
  if (await panel.followRunningInstall()) return { view, languages, panel };
  try {
    await checkLauncherUpdate(view);
  } catch {
    // A launcher update never holds up the game panel.
  }
  await panel.refreshStatus();
  return { view, languages, panel };
}

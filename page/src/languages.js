import { errorText } from "./errors.js";
import { invoke } from "./ipc.js";
import { logToLauncher } from "./launcher-log.js";

const LANGUAGE_HINT = "Automatic uses the in-game setting or your system language.";

// The language select: the installed build's list, the player's stored choice and its saving.
export function createLanguageChoice(doc) {
  const select = doc.getElementById("language");
  const hint = doc.getElementById("language-hint");
  let stored = ""; // empty: Automatic
  let pendingSave = Promise.resolve();

  function option(value, label, lang) {
    const element = doc.createElement("option");
    element.value = value;
    element.textContent = label;
    if (lang) element.lang = lang;
    return element;
  }

  // A stored code the list lacks stays visible as an option labelled with the code itself.
  function keepStoredVisible() {
    if (stored === "" || [...select.options].some((o) => o.value === stored)) return;
    select.append(option(stored, stored));
  }

  function showHint(text, tone, invalid) {
    hint.textContent = text;
    hint.dataset.tone = tone;
    select.setAttribute("aria-invalid", invalid ? "true" : "false");
  }

  async function loadLanguages() {
    let list;
    try {
      list = await invoke("get_languages");
    } catch (error) {
      logToLauncher("warn", `loading languages failed: ${errorText(error)}`);
      return;
    }
    const options = [option("", "Automatic")];
    for (const { code, native } of list.languages ?? []) options.push(option(code, native, code));
    stored = list.selected ?? "";
    select.replaceChildren(...options);
    keepStoredVisible();
    select.value = stored;
  }

  async function saveLanguage() {
    try {
      const answer = await invoke("set_language", { code: select.value === "" ? null : select.value });
      stored = answer ?? "";
      keepStoredVisible();
      select.value = stored;
      showHint(LANGUAGE_HINT, "info", false);
    } catch (error) {
      select.value = stored;
      showHint(errorText(error), "error", true);
    }
  }

  select.addEventListener("change", () => {
    pendingSave = saveLanguage();
  });

  return {
    loadLanguages,
    // The save last started; it never fails, so a play that waits for it always goes on.
    pendingSave: () => pendingSave,
  };
}

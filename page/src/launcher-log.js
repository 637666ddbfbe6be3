import { invoke } from "./ipc.js";

// A line for launcher.log; the page neither waits for it nor minds when it fails.
export function logToLauncher(level, message) {
  invoke("log_message", { level, message }).catch(() => {});
}

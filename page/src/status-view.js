// The game panel's status line and progress bar, shared by every part of the page that reports
// what runs (status check, install, launcher update, notices).
export function createStatusView(doc) {
  const status = doc.getElementById("status");
  const progress = doc.getElementById("progress");
  const fill = doc.getElementById("progress-fill");
  const percent = doc.getElementById("progress-percent");
  const detail = doc.getElementById("progress-detail");

  function showStatus(text, tone = "info") {
    status.textContent = text;
    status.dataset.tone = tone;
  }

  // A total of 0 (or none) makes the bar sweep: the length of the work is not known.
  function showProgress(done, total, detailText) {
    progress.hidden = false;
    if (total > 0) {
      const value = Math.min(100, Math.floor(((done ?? 0) / total) * 100));
      progress.classList.remove("indeterminate");
      fill.style.width = `${value}%`;
      percent.textContent = `${value}%`;
      progress.setAttribute("aria-valuenow", String(value));
    } else {
      progress.classList.add("indeterminate");
      percent.textContent = "";
      progress.removeAttribute("aria-valuenow");
    }
    detail.textContent = detailText ?? "";
  }

  function hideProgress() {
    progress.hidden = true;
    fill.style.width = "0%";
  }

  return { showStatus, showProgress, hideProgress };
}

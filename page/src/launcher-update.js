// The launcher's own update check. It is not part of the page yet, so it answers the way the
// window shell answers a command it does not know.
export function checkLauncherUpdate(_page) {
  return Promise.reject('command "checkLauncherUpdate" not found');
}

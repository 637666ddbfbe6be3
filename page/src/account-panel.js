// The account panel's start. The panel itself is not part of the page yet, so its start answers
// the way the window shell answers a command it does not know.
export function startAccountPanel(_noticeSink) {
  return Promise.reject('command "startAccountPanel" not found');
}

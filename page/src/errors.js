// Every failure the page shows or logs as text: a text unchanged (the launcher's own texts), an
// error object by its message, anything else as its JSON text.
export function errorText(error) {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  const json = JSON.stringify(error);
  return json === undefined ? String(error) : json;
}

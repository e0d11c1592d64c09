/**
 * One line of text for any failure value: a native rejection (text or failure record), a list of
 * provider messages, an Error.
 */
export function errorText(e: unknown): string {
  if (typeof e === "string") return e;
  if (Array.isArray(e)) return e.map((x) => errorText(x)).join(", ");
  if (e instanceof Error) return e.message;
  if (e !== null && typeof e === "object") {
    const m = (e as { message?: unknown }).message;
    if (typeof m === "string") return m;
    try {
      return JSON.stringify(e);
    } catch {
      return String(e);
    }
  }
  return String(e);
}

/** A provider answer that does not have the shape or the ranges the interface relies on. */
export class MalformedAnswerError extends Error {
  override name = "MalformedAnswerError";
}

import { isHttpClientError } from "../api/httpError";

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

export const CANNOT_REACH_SERVER = "Can't reach the QuolmVPN servers. Check your internet connection and try again.";
export const SERVER_TOO_SLOW = "The QuolmVPN servers took too long to answer. Please try again.";
export const UNREADABLE_ANSWER = "The QuolmVPN servers sent an answer this app can't read. Please try again later.";

/**
 * The user's wording for a failure whose own text is the bridge's or this interface's (a
 * connection refused, a time-out, an answer of the wrong shape); undefined for every other
 * failure, whose text the screen shows as before. The own text still goes to the log.
 */
export function userMessage(e: unknown): string | undefined {
  if (e instanceof MalformedAnswerError) return UNREADABLE_ANSWER;
  if (!isHttpClientError(e) || e.response !== undefined) return undefined;
  switch (e.code) {
    case "ECONNABORTED":
      return SERVER_TOO_SLOW;
    case "ERR_BAD_RESPONSE":
      return UNREADABLE_ANSWER;
    default:
      return CANNOT_REACH_SERVER;
  }
}

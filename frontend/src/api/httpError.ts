import type { AxiosError } from "axios";

/**
 * Whether a failure is the HTTP client's own error, told by the flag that every such error
 * carries, so that code on the first screen's path need not load the client's library to ask.
 */
export function isHttpClientError(e: unknown): e is AxiosError {
  return typeof e === "object" && e !== null && (e as { isAxiosError?: unknown }).isAxiosError === true;
}

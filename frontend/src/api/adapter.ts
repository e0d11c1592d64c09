import axios, { AxiosError, AxiosHeaders, type AxiosResponse, type InternalAxiosRequestConfig } from "axios";
import { API_CONNECT_TIMEOUT_MS, API_EXCHANGE_TIMEOUT_MS } from "../config";
import { http, resources } from "../native/commands";
import type { ClientConfig } from "../native/types";
import { errorText } from "../lib/errors";

function headerPairs(config: InternalAxiosRequestConfig): [string, string][] {
  const pairs: [string, string][] = [];
  const all = AxiosHeaders.from(config.headers).toJSON();
  for (const [name, value] of Object.entries(all) as [string, unknown][]) {
    if (value === undefined || value === null || value === false) continue;
    if (Array.isArray(value)) for (const v of value) pairs.push([name, String(v)]);
    else pairs.push([name, String(value)]);
  }
  return pairs;
}

function bodyBytes(data: unknown): number[] | null {
  if (data === undefined || data === null) return null;
  if (typeof data === "string") return Array.from(new TextEncoder().encode(data));
  if (data instanceof Uint8Array) return Array.from(data);
  if (data instanceof ArrayBuffer) return Array.from(new Uint8Array(data));
  // Anything else would be sent as garbage; refuse it before it leaves the page.
  throw new TypeError("request body must be text or bytes");
}

function parseBody(bytes: Uint8Array): { ok: true; value: unknown } | { ok: false } {
  if (bytes.length === 0) return { ok: true, value: undefined };
  try {
    const text = new TextDecoder("utf-8", { fatal: true }).decode(bytes);
    return { ok: true, value: JSON.parse(text) };
  } catch {
    return { ok: false };
  }
}

function statusCode(status: number): string {
  return status >= 400 && status < 500 ? AxiosError.ERR_BAD_REQUEST : AxiosError.ERR_BAD_RESPONSE;
}

/**
 * Frees what a finished request left in the page's resource table: its cancel sender (reachable
 * only through fetch_cancel, which finds nobody left to tell) and then the request itself. A
 * request whose send ended cancelled left nothing, so both calls may fail; that is fine.
 */
function release(rid: number): void {
  http
    .cancel(rid)
    .catch(() => undefined)
    .then(() => resources.close(rid))
    .catch(() => undefined);
}

/**
 * The HTTP client's transport: one request as fetch → fetch_send → fetch_read_body over the
 * native HTTP bridge. The web view itself opens no connection.
 */
export function bridgeAdapter(config: InternalAxiosRequestConfig): Promise<AxiosResponse> {
  return new Promise<AxiosResponse>((resolve, reject) => {
    let done = false;
    let pendingRid: number | undefined;
    const finish = (f: () => void) => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      f();
    };
    const timer = setTimeout(() => {
      finish(() => {
        // Free the native request if it is still waiting for its answer.
        if (pendingRid !== undefined) http.cancel(pendingRid).catch(() => undefined);
        reject(new AxiosError(`timeout of ${API_EXCHANGE_TIMEOUT_MS}ms exceeded`, AxiosError.ECONNABORTED, config));
      });
    }, API_EXCHANGE_TIMEOUT_MS);

    const run = async (): Promise<AxiosResponse> => {
      let clientConfig: ClientConfig;
      try {
        clientConfig = {
          method: (config.method ?? "get").toUpperCase(),
          url: axios.getUri(config),
          headers: headerPairs(config),
          data: bodyBytes(config.data),
          connectTimeout: API_CONNECT_TIMEOUT_MS,
        };
      } catch (e) {
        throw new AxiosError(errorText(e), AxiosError.ERR_BAD_OPTION_VALUE, config);
      }

      let head;
      let bytes: Uint8Array;
      let rid: number | undefined;
      try {
        rid = await http.fetch(clientConfig);
        pendingRid = rid;
        head = await http.send(rid);
        pendingRid = undefined;
        // Taking the body also removes the response's entry, whatever the outcome.
        bytes = await http.readBody(head.rid);
      } catch (e) {
        // Scope, connection, name resolution, connect time-out: no response to carry.
        throw new AxiosError(errorText(e), AxiosError.ERR_NETWORK, config);
      } finally {
        if (rid !== undefined) release(rid);
      }

      const headers = new AxiosHeaders();
      for (const [name, value] of head.headers ?? []) headers.set(name, value, true);
      const parsed = parseBody(bytes);
      const ok = head.status >= 200 && head.status < 300;

      if (ok) {
        if (!parsed.ok) {
          throw new AxiosError("Malformed response body", AxiosError.ERR_BAD_RESPONSE, config);
        }
        return {
          data: parsed.value,
          status: head.status,
          statusText: head.statusText,
          headers,
          config,
          request: { rid: head.rid },
        };
      }
      const response: AxiosResponse = {
        // An error body that is not JSON carries nothing the callers could read.
        data: parsed.ok ? parsed.value : undefined,
        status: head.status,
        statusText: head.statusText,
        headers,
        config,
        request: { rid: head.rid },
      };
      throw new AxiosError(
        `Request failed with status code ${head.status}`,
        statusCode(head.status),
        config,
        response.request,
        response,
      );
    };

    run().then(
      (r) => finish(() => resolve(r)),
      (e) => finish(() => reject(e)),
    );
  });
}

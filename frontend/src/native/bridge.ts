/**
 * The page bridge: the only way the interface reaches the native side.
 *
 * The native host injects, into the top frame only and before any page script runs, one global
 * object `window.__QUOLM__` of this shape:
 *
 *   invoke(cmd: string, args?: object): Promise<unknown>
 *     Runs an application command (bare name, e.g. "get_account_secret") or a plugin command
 *     ("plugin:NAME|CMD", e.g. "plugin:http|fetch"). `args` is one JSON object with the
 *     command's argument keys (omitted or {} when there are none). Resolves with the command's
 *     JSON answer; rejects with the command's plain rejection value as it came over the wire
 *     (a JSON string for most failures, an object for the tunnel commands that reject with a
 *     failure record) — never wrapped in an Error.
 *     Byte answers (`plugin:http|fetch_read_body`) resolve with the bytes as standard Base64 text.
 *
 *   listen(event: string, handler: (e: {event, id, payload}) => void): Promise<() => Promise<void>>
 *     Registers a handler for a native event ("wireguard-info", "service-reachable", ...). The
 *     host calls the handler with the framework's event object: `event` (the name), `id` (the
 *     registration's number) and `payload` (the event's JSON value, parsed). Resolves once
 *     registered with a function that removes the handler at once and answers the host's
 *     unregistration (which may reject, e.g. while the page is going away).
 *
 *   emit(event: string, payload?: unknown): Promise<void>
 *     Sends an event from the page to the native side ("floating-window-changed").
 *
 *   platform: string
 *     The operating-system name that the native side reports ("windows" by default).
 *
 * Plugin commands the interface calls (argument keys as sent):
 *   "plugin:http|fetch" {clientConfig}, "plugin:http|fetch_send" {rid},
 *   "plugin:http|fetch_read_body" {rid}, "plugin:http|fetch_cancel" {rid};
 *   "plugin:resources|close" {rid} (drops one entry of the page's resource table: after a
 *   request's body was read or the request failed, the client sends fetch_cancel, which takes
 *   the cancel sender, then closes the request id, so nothing of the request stays behind);
 *   "plugin:fs|read_text_file_lines" {path} → rid, "plugin:fs|read_text_file_lines_next" {rid}
 *   → {lines, done}; "plugin:path|resolve_directory" {directory: "AppLog"};
 *   "plugin:opener|reveal_item_in_dir" {path}; "plugin:clipboard-manager|write_text" {text};
 *   "plugin:log|log" {level: 1 trace .. 5 error, message}; "plugin:app|version" (answers the
 *   manifest's version text); "plugin:opener|open_url" {url}.
 *
 * The functions below are the interface's client of that object: `listen` hands its callers the
 * bare payload (unwrapped from the event object) and removes handlers without ever rejecting.
 * Tests install a fake of the same shape (src/test/fakeBridge.ts, and the scripted page bridge of
 * the end-to-end tests, which runs the host's own bootstrap script); a host test runs this client
 * in the real web view (tests/host/interface_contract_gui_test.cpp).
 */

/** What the host hands a listener. */
export interface HostEvent {
  event: string;
  id: number;
  payload: unknown;
}

export type HostEventHandler = (e: HostEvent) => void;
export type HostUnlisten = () => Promise<void> | void;

/** What the interface's own listeners receive: the payload alone. */
export type EventHandler = (payload: unknown) => void;
export type Unlisten = () => void;

export interface PageBridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: HostEventHandler): Promise<HostUnlisten>;
  emit(event: string, payload?: unknown): Promise<void>;
  readonly platform: string;
}

export const BRIDGE_GLOBAL = "__QUOLM__";

declare global {
  interface Window {
    __QUOLM__?: PageBridge;
  }
}

export const BRIDGE_MISSING = "native bridge unavailable";

function bridge(): PageBridge | undefined {
  return (globalThis as { __QUOLM__?: PageBridge }).__QUOLM__;
}

export function invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  const b = bridge();
  if (!b) return Promise.reject(BRIDGE_MISSING);
  try {
    return b.invoke(cmd, args) as Promise<T>;
  } catch (e) {
    return Promise.reject(e);
  }
}

export function listen(event: string, handler: EventHandler): Promise<Unlisten> {
  const b = bridge();
  if (!b) return Promise.reject(BRIDGE_MISSING);
  try {
    return b
      .listen(event, (e) => handler(e !== null && typeof e === "object" ? e.payload : undefined))
      .then((unlisten) => () => {
        try {
          // The handler is gone at once; a failed unregistration has nobody to tell.
          Promise.resolve(unlisten()).catch(() => undefined);
        } catch {
          // as above
        }
      });
  } catch (e) {
    return Promise.reject(e);
  }
}

export function emit(event: string, payload?: unknown): Promise<void> {
  const b = bridge();
  if (!b) return Promise.reject(BRIDGE_MISSING);
  try {
    return b.emit(event, payload);
  } catch (e) {
    return Promise.reject(e);
  }
}

/** The platform name the native side reports; "windows" when the bridge does not say. */
export function bridgePlatform(): string {
  const p = bridge()?.platform;
  return typeof p === "string" && p !== "" ? p : "windows";
}

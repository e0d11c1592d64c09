import type { HostEventHandler, HostUnlisten, PageBridge } from "../native/bridge";
import type { ClientConfig } from "../native/types";
import type { ProviderAnswer, ProviderRequestBase, ProviderRoute } from "./records";

export type Handler = (args: Record<string, unknown> | undefined) => unknown;

export interface Call {
  cmd: string;
  args: Record<string, unknown> | undefined;
}

// Everything crosses the bridge as JSON, so nothing is shared by reference.
const wire = <T>(v: T): T => (v === undefined ? v : (JSON.parse(JSON.stringify(v)) as T));

/** A page bridge of the host's shape, answering from handlers registered per command. */
export class FakeBridge implements PageBridge {
  platform = "windows";
  readonly calls: Call[] = [];
  readonly logs: { level: number; message: string }[] = [];
  readonly emitted: { event: string; payload: unknown }[] = [];
  private readonly handlers = new Map<string, Handler>();
  private readonly listeners = new Map<string, Map<number, HostEventHandler>>();
  private nextListenerId = 1;
  failListen = new Set<string>();

  constructor() {
    this.on("plugin:log|log", (a) => {
      this.logs.push({ level: a!.level as number, message: a!.message as string });
      return null;
    });
  }

  on(cmd: string, handler: Handler): this {
    this.handlers.set(cmd, handler);
    return this;
  }

  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown> {
    const a = wire(args);
    this.calls.push({ cmd, args: a });
    const h = this.handlers.get(cmd);
    if (!h) return Promise.reject(`Command ${cmd} not found`);
    try {
      return Promise.resolve(h(a)).then(wire);
    } catch (e) {
      return Promise.reject(e);
    }
  }

  async listen(event: string, handler: HostEventHandler): Promise<HostUnlisten> {
    if (this.failListen.has(event)) throw `cannot listen to ${event}`;
    let forEvent = this.listeners.get(event);
    if (!forEvent) this.listeners.set(event, (forEvent = new Map()));
    const id = this.nextListenerId++;
    forEvent.set(id, handler);
    return async () => {
      forEvent!.delete(id);
    };
  }

  async emit(event: string, payload?: unknown): Promise<void> {
    this.emitted.push({ event, payload: wire(payload) });
  }

  /** Delivers a native event to the page as the host does: the framework's event object. */
  fire(event: string, payload: unknown): void {
    for (const [id, h] of [...(this.listeners.get(event) ?? [])]) h({ event, id, payload: wire(payload) });
  }

  listenerCount(event: string): number {
    return this.listeners.get(event)?.size ?? 0;
  }

  callsOf(cmd: string): Call[] {
    return this.calls.filter((c) => c.cmd === cmd);
  }

  commandNames(): string[] {
    return this.calls.map((c) => c.cmd).filter((c) => c !== "plugin:log|log");
  }

  logLines(): string[] {
    return this.logs.map((l) => l.message);
  }
}

export function installFakeBridge(): FakeBridge {
  const b = new FakeBridge();
  (globalThis as { __QUOLM__?: PageBridge }).__QUOLM__ = b;
  return b;
}

export function removeBridge(): void {
  delete (globalThis as { __QUOLM__?: PageBridge }).__QUOLM__;
}

export const NO_ENTRY = "No matching entry found in secure storage";
/** The native side's answer when the Secret Service let a command time out. */
export const TIMED_OUT = "Couldn't access platform secure storage: the Secret Service did not answer within 5000 ms";

/** The six secret commands over an in-memory credential store. */
export function withSecretStore(b: FakeBridge) {
  const store = new Map<string, unknown>();
  const entry = (name: string, key: string) => {
    b.on(`get_${name}_secret`, () => {
      if (!store.has(name)) throw NO_ENTRY;
      return store.get(name);
    });
    b.on(`set_${name}_secret`, (a) => {
      store.set(name, a![key]);
      return true;
    });
    b.on(`delete_${name}_secret`, () => {
      if (!store.delete(name)) throw NO_ENTRY;
      return true;
    });
  };
  entry("account", "account");
  entry("wireguard", "config");
  return store;
}

export interface ProviderRequest extends ProviderRequestBase {
  headers: [string, string][];
  header(name: string): string | undefined;
  bodyText: string | undefined;
  clientConfig: ClientConfig;
}

export type { ProviderAnswer };
export type ProviderHandler = ProviderRoute<ProviderRequest>;

const toBase64 = (s: string) => Buffer.from(s, "utf8").toString("base64");

type Entry =
  | { kind: "request"; cfg: ClientConfig; sender: number; receiver: number }
  | { kind: "sender" | "receiver" }
  | { kind: "response"; body: string };

/**
 * The HTTP bridge's commands in front of a scripted provider, keeping the page's resource table
 * as the native bridge does: fetch adds a request with its two cancel halves, fetch_send takes the
 * receiver and adds a response, fetch_read_body takes the response, fetch_cancel takes the sender,
 * and "plugin:resources|close" drops any one entry.
 */
export function withProvider(b: FakeBridge, handler: ProviderHandler) {
  let nextId = 1;
  const table = new Map<number, Entry>();
  const seen: ProviderRequest[] = [];
  const invalid = (rid: unknown) => `The resource id ${String(rid)} is invalid.`;
  const request = (rid: unknown) => {
    const e = table.get(rid as number);
    if (e?.kind !== "request") throw invalid(rid);
    return e;
  };
  const take = (rid: number, kind: Entry["kind"]) => {
    if (table.get(rid)?.kind !== kind) throw invalid(rid);
    table.delete(rid);
  };
  b.on("plugin:http|fetch", (a) => {
    const sender = nextId++;
    const receiver = nextId++;
    const id = nextId++;
    table.set(sender, { kind: "sender" });
    table.set(receiver, { kind: "receiver" });
    table.set(id, { kind: "request", cfg: a!.clientConfig as ClientConfig, sender, receiver });
    return id;
  });
  b.on("plugin:http|fetch_send", async (a) => {
    const entry = request(a!.rid);
    take(entry.receiver, "receiver");
    const cfg = entry.cfg;
    const bodyText = cfg.data ? Buffer.from(cfg.data).toString("utf8") : undefined;
    const req: ProviderRequest = {
      method: cfg.method,
      url: new URL(cfg.url),
      headers: cfg.headers,
      header: (n) => cfg.headers.find(([k]) => k.toLowerCase() === n.toLowerCase())?.[1],
      body: bodyText === undefined || bodyText === "" ? undefined : JSON.parse(bodyText),
      bodyText,
      clientConfig: cfg,
    };
    seen.push(req);
    const ans = await handler(req);
    const id = nextId++;
    table.set(id, { kind: "response", body: ans.raw ?? (ans.body === undefined ? "" : JSON.stringify(ans.body)) });
    return {
      status: ans.status,
      statusText: "",
      url: cfg.url,
      headers: ans.headers ?? [["content-type", "application/json"]],
      rid: id,
    };
  });
  b.on("plugin:http|fetch_read_body", (a) => {
    const e = table.get(a!.rid as number);
    if (e?.kind !== "response") throw invalid(a!.rid);
    table.delete(a!.rid as number);
    return toBase64(e.body);
  });
  b.on("plugin:http|fetch_cancel", (a) => {
    take(request(a!.rid).sender, "sender");
    return null;
  });
  b.on("plugin:resources|close", (a) => {
    if (!table.delete(a!.rid as number)) throw invalid(a!.rid);
    return null;
  });
  return Object.assign(seen, {
    /** How many entries the page's resource table holds. */
    tableSize: () => table.size,
  });
}

/** Lets queued promise callbacks run. */
export async function flush(rounds = 20): Promise<void> {
  for (let i = 0; i < rounds; i++) await Promise.resolve();
}

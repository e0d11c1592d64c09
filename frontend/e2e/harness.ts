// One end-to-end run: Debian's Chromium (playwright-core, no browser download) on the production
// build, the page bridge played by ScriptedNative, a scripted provider behind the HTTP bridge's
// commands, and Playwright's clock in every window: a flow holds the page's time still wherever
// what it looks at would otherwise run out on a slow machine (a toast, a timer, a shot's checks).
import { existsSync, mkdirSync } from "node:fs";
import { join } from "node:path";
import { chromium, type Browser, type BrowserContext, type Locator, type Page } from "playwright-core";
import { bootstrapScript, messageHandlerName, randomToken, SCREENSHOTS, serveDist } from "./host";
import type { AccountInformation, WireGuardDefaultConfig } from "../src/native/types";
import {
  defaultRoutes,
  okResponse,
  signedInAccount,
  storedWireGuard,
  thisDevice,
  type ProviderRequestBase,
} from "../src/test/records";
import { axeViolations, geometryFaults, settle } from "./look";

// The provider address the build under test was made with (scripts/test.d/frontend sets it).
/** The longest a single Playwright step may wait: a bound for hangs only. */
export const STEP_BOUND_MS = 120_000;

export const API = process.env.VITE_QUOLM_API_BASE_URL ?? "https://api.quolmvpn.com/v3";
export { LOCATIONS, PRIVATE_KEY, signedInAccount, storedWireGuard, TOKEN } from "../src/test/records";

export type Handler = (args: Record<string, unknown>) => unknown;

/** A provider request as the flows' routes see it. */
export interface ProviderRequest extends ProviderRequestBase {
  auth?: string;
}

/** A rejection value to throw from a handler: the host sends it as the plain JSON value. */
export class Reject {
  constructor(readonly value: unknown) {}
}

/** The native side: application and plugin commands, events, secrets, settings file, provider. */
export class ScriptedNative {
  readonly calls: { cmd: string; args: Record<string, unknown> }[] = [];
  readonly emitted: { event: string; payload: unknown }[] = [];
  readonly secrets = new Map<string, unknown>();
  readonly settings: Record<string, unknown> = {};
  readonly routes = defaultRoutes<ProviderRequest>();
  readonly requests: { method: string; path: string; auth?: string; body: unknown }[] = [];
  readonly table = new Map<number, { kind: string; cfg?: Record<string, unknown>; body?: string }>();
  private readonly handlers = new Map<string, Handler>();
  private readonly listeners = new Map<number, string>();
  private nextId = 1;
  page!: Page;
  systemDark = false;

  constructor() {
    for (const [name, key] of [
      ["account", "account"],
      ["wireguard", "config"],
    ] as const) {
      this.on(`get_${name}_secret`, () => {
        if (!this.secrets.has(name)) throw new Reject("No matching entry found in secure storage");
        return this.secrets.get(name);
      });
      this.on(`set_${name}_secret`, (a) => (this.secrets.set(name, a[key]), true));
      this.on(`delete_${name}_secret`, () => this.secrets.delete(name));
    }
    for (const cmd of [
      "set_wireguard_configuration",
      "set_wireguard_status",
      "update_wireguard_configuration",
      "set_kill_switch",
      "set_auto_connect_startup",
      "remove_all_config",
      "get_wireguard_status",
      "activate_network_extension",
    ]) {
      this.on(cmd, () => okResponse);
    }
    this.on("get_initial_state", () => ({ kill_switch: false, auto_restart: false }));
    this.on("get_wireguard_configuration", () => ({ config: null }));
    this.on("ping_service", () => null);
    this.on("refresh_tunnel_status", () => null);
    this.on("resolve_host", (a) => `203.0.113.${(a.host as string).length}`);
    this.on("logout_cleanup", () => null);
    this.on("plugin:log|log", () => null);
    this.on("plugin:app|version", () => "3.2.0");
    this.on("plugin:app|set_app_theme", (a) => {
      const t = a.theme as string | null;
      void this.page.emulateMedia({
        colorScheme: t === "dark" ? "dark" : t === "light" ? "light" : this.systemDark ? "dark" : "light",
      });
      return null;
    });
    this.on("plugin:window|hide", () => null);
    this.on("plugin:window|start_dragging", () => null);
    this.on("plugin:opener|open_url", () => null);
    this.on("plugin:event|listen", (a) => {
      const id = this.nextId++;
      this.listeners.set(id, a.event as string);
      return id;
    });
    this.on("plugin:event|unlisten", (a) => (this.listeners.delete(a.eventId as number), null));
    this.on("plugin:event|emit", (a) => (this.emitted.push({ event: a.event as string, payload: a.payload }), null));
    this.on("plugin:store|load", () => 7);
    this.on("plugin:store|get", (a) => {
      const k = a.key as string;
      return k in this.settings ? [this.settings[k], true] : [null, false];
    });
    this.on("plugin:store|set", (a) => ((this.settings[a.key as string] = a.value), null));
    this.on("plugin:store|delete", (a) => delete this.settings[a.key as string]);
    this.providerCommands();
  }

  on(cmd: string, h: Handler): this {
    this.handlers.set(cmd, h);
    return this;
  }

  callsOf(cmd: string) {
    return this.calls.filter((c) => c.cmd === cmd);
  }

  /** Answers one message of the page's bridge: "1" + JSON on success, "0" + JSON on rejection. */
  async answer(message: string): Promise<string> {
    const m = JSON.parse(message) as { c: string; a?: Record<string, unknown> };
    const args = m.a ?? {};
    this.calls.push({ cmd: m.c, args });
    const h = this.handlers.get(m.c);
    try {
      if (!h) throw new Reject(`Command ${m.c} not found`);
      const v = await h(args);
      return `1${JSON.stringify(v === undefined ? null : v)}`;
    } catch (e) {
      return `0${JSON.stringify(e instanceof Reject ? e.value : String(e))}`;
    }
  }

  /** Delivers a native event to every page listener of it, as the host does. */
  async fire(event: string, payload: unknown): Promise<void> {
    if (![...this.listeners.values()].includes(event)) throw new Error(`nobody listens to ${event}`);
    await this.page.evaluate(
      ([e, p]) =>
        (window as unknown as { __QUOLM__: { __dispatch(e: string, p: string): void } }).__QUOLM__.__dispatch(e!, p!),
      [event, JSON.stringify(payload)],
    );
  }

  listening(event: string): boolean {
    return [...this.listeners.values()].includes(event);
  }

  private providerCommands(): void {
    const invalid = (rid: unknown) => new Reject(`The resource id ${String(rid)} is invalid.`);
    this.on("plugin:http|fetch", (a) => {
      const id = this.nextId++;
      this.table.set(id, { kind: "request", cfg: a.clientConfig as Record<string, unknown> });
      return id;
    });
    this.on("plugin:http|fetch_send", async (a) => {
      const req = this.table.get(a.rid as number);
      if (req?.kind !== "request") throw invalid(a.rid);
      const cfg = req.cfg!;
      const url = new URL(cfg.url as string);
      const headers = cfg.headers as [string, string][];
      const data = cfg.data as number[] | null;
      const sent = data ? Buffer.from(data).toString("utf8") : "";
      const body = sent ? JSON.parse(sent) : undefined;
      const auth = headers.find(([k]) => k.toLowerCase() === "authorization")?.[1];
      const path = url.pathname.replace(/^\/v3/, "");
      this.requests.push({ method: cfg.method as string, path, auth, body });
      const route = this.routes[`${cfg.method} ${path}`];
      const ans = route
        ? await route({ method: cfg.method as string, url, body, auth })
        : { status: 404, body: { message: "no route" } };
      const id = this.nextId++;
      const text = ans.raw ?? (ans.body === undefined ? "" : JSON.stringify(ans.body));
      this.table.set(id, { kind: "response", body: text });
      return {
        status: ans.status,
        statusText: "",
        url: url.href,
        headers: ans.headers ?? [["content-type", "application/json"]],
        rid: id,
      };
    });
    this.on("plugin:http|fetch_read_body", (a) => {
      const r = this.table.get(a.rid as number);
      if (r?.kind !== "response") throw invalid(a.rid);
      this.table.delete(a.rid as number);
      return Buffer.from(r.body ?? "", "utf8").toString("base64");
    });
    this.on("plugin:http|fetch_cancel", () => null);
    this.on("plugin:resources|close", (a) => (this.table.delete(a.rid as number), null));
  }
}

/**
 * A native side with a signed-in account and its WireGuard record; the provider lists this
 * device with its key (so the start-up refresh keeps it), or the given devices.
 */
export function signedIn(
  over: {
    wireguard?: Partial<WireGuardDefaultConfig>;
    account?: Partial<AccountInformation>;
    devices?: unknown[];
  } = {},
): ScriptedNative {
  const native = new ScriptedNative();
  native.secrets.set("account", signedInAccount(over.account));
  const record = storedWireGuard(over.wireguard);
  native.secrets.set("wireguard", record);
  const devices = over.devices ?? [thisDevice(record)];
  native.routes["GET /ips"] = () => ({ status: 200, body: { data: devices } });
  return native;
}

/** From a signed-in screen to the settings menu, by its top-bar button. */
export async function openMenu(page: Page): Promise<void> {
  await page.getByRole("button", { name: "Menu" }).click();
  await page.getByRole("button", { name: "Debug" }).waitFor();
}

export interface LaunchOptions {
  dark?: boolean;
  native?: ScriptedNative;
  /** Holds the page's clock from its first script on (see Run.hold). */
  held?: boolean;
}

let browser: Browser | undefined;
let server: Awaited<ReturnType<typeof serveDist>> | undefined;

const executable = ["/usr/bin/chromium", "/usr/bin/chromium-browser"].find((p) => existsSync(p));

export async function startBrowser(): Promise<void> {
  server = await serveDist();
  browser = await chromium.launch({
    executablePath: executable,
    headless: true,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
}

export async function stopBrowser(): Promise<void> {
  await browser?.close();
  server?.server.close();
}

export interface Run {
  page: Page;
  context: BrowserContext;
  native: ScriptedNative;
  errors: string[];
  /**
   * A screenshot of the window at rest, then the look checks on what it shows, all with the
   * page's clock held: nothing times out while the checks run, however long they take.
   */
  shot(name: string): Promise<void>;
  /**
   * Stops the page's clock where it stands: its timers (toasts, the switch's give-up, polls, the
   * splash) fire only by page.clock.runFor or after release. Promises, rendering, CSS
   * transitions and the native side's answers go on.
   */
  hold(): Promise<void>;
  /** Lets the page's clock run with real time again. */
  release(): Promise<void>;
  /**
   * With the clock held: waits until `what` shows, letting 1 ms of the page's time pass per look
   * (a toast is added by a zero-delay timer), so it shows for its whole life to what follows.
   * Needs the clock held.
   */
  see(what: Locator): Promise<void>;
  close(): Promise<void>;
}

/** A fresh window of the interface (its own storage), 340×620 like the program's window. */
export async function launch(opts: LaunchOptions = {}): Promise<Run> {
  if (!browser || !server) throw new Error("startBrowser first");
  const native = opts.native ?? new ScriptedNative();
  native.systemDark = !!opts.dark;
  const context = await browser.newContext({
    viewport: { width: 340, height: 620 },
    colorScheme: opts.dark ? "dark" : "light",
    serviceWorkers: "block",
  });
  // Every wait ends on what it waits for; this bound only ends one that never comes, far past
  // what a loaded 2-core machine takes for a step.
  context.setDefaultTimeout(STEP_BOUND_MS);
  const page = await context.newPage();
  native.page = page;
  const errors: string[] = [];
  page.on("pageerror", (e) => errors.push(`pageerror: ${e.message}`));
  page.on("console", (m) => {
    if (m.type() === "error" && /Content Security Policy|Refused/.test(m.text())) errors.push(`csp: ${m.text()}`);
    // The bottom-sheet library's complaints about its snap points.
    if (m.type() === "warning" && /snap/i.test(m.text())) errors.push(`sheet: ${m.text()}`);
  });
  const handler = messageHandlerName();
  await page.exposeBinding("__quolmNativeChannel", (_src, message: string) => native.answer(message));
  await page.addInitScript(
    ({ handler }) => {
      const post = (m: string) =>
        (window as unknown as { __quolmNativeChannel(m: string): Promise<string> }).__quolmNativeChannel(m);
      (window as unknown as { webkit: unknown }).webkit = { messageHandlers: { [handler]: { postMessage: post } } };
    },
    { handler },
  );
  await page.addInitScript({ content: bootstrapScript(randomToken()) });
  await page.clock.install();
  let held = false;
  const hold = async () => {
    if (held) return;
    // pauseAt takes no time in the page's past: ask the page for its now (before it has loaded,
    // this process's), again if it moved on.
    const blank = page.url() === "about:blank";
    for (let tries = 0; ; tries++) {
      const now = blank ? Date.now() + tries * 100 : await page.evaluate(() => Date.now());
      try {
        await page.clock.pauseAt(now);
        break;
      } catch (e) {
        if (tries >= 20 || !/past/.test(String(e))) throw e;
      }
    }
    held = true;
  };
  const release = async () => {
    if (!held) return;
    await page.clock.resume();
    held = false;
  };
  if (opts.held) await hold();
  await page.goto(server.url);
  return {
    page,
    context,
    native,
    errors,
    async shot(name: string) {
      mkdirSync(SCREENSHOTS, { recursive: true });
      const file = `${name}-${opts.dark ? "dark" : "light"}`;
      const wasHeld = held;
      await hold();
      try {
        // What moves by script (the sheets' springs) moves one frame of page time per step.
        await settle(page, () => page.clock.runFor(16));
        await page.screenshot({ path: join(SCREENSHOTS, `${file}.png`), animations: "disabled" });
        const faults = [...(await axeViolations(page)), ...(await geometryFaults(page))];
        if (faults.length > 0) throw new Error(`${file}:\n  ${faults.join("\n  ")}`);
      } finally {
        if (!wasHeld) await release();
      }
    },
    hold,
    release,
    async see(what: Locator) {
      if (!held) throw new Error("see() needs the clock held");
      // Bounded in page time: 10 s of it without the sight is a failure.
      for (let ms = 0; (await what.count()) === 0; ms++) {
        if (ms > 10_000) throw new Error(`${String(what)} did not show within 10 s of page time`);
        await page.clock.runFor(1);
      }
      await what.first().waitFor();
    },
    close: () => context.close(),
  };
}

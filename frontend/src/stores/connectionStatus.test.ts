import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setToastSink } from "../lib/toast";
import { subscribeTunnelEvents } from "../session/nativeEvents";
import { startApp, type App } from "../test/harness";

let app: App;
let toasts: string[];
const state = () => app.connectionStatus.store.getState();
const sw = () => app.connectionStatus;

beforeEach(async () => {
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
  vi.spyOn(console, "error").mockImplementation(() => undefined);
  app = await startApp();
  toasts = [];
  setToastSink((kind, text) => toasts.push(`${kind}: ${text}`));
  await subscribeTunnelEvents(app);
  vi.useFakeTimers();
});
afterEach(() => vi.useRealTimers());

describe("tunnel switch", () => {
  it("shows the target at once and ends the change on a matching wireguard-info", () => {
    sw().beginLoading(true);
    expect(state()).toEqual({ status: true, loading: true });
    app.bridge.fire("wireguard-info", { status: false });
    expect(state()).toEqual({ status: false, loading: true });
    app.bridge.fire("wireguard-info", { status: true });
    expect(state()).toEqual({ status: true, loading: false });
    vi.advanceTimersByTime(25_000);
    expect(state()).toEqual({ status: true, loading: false });
  });

  it("keeps the optimistic value when nothing arrives within 25 s", () => {
    sw().beginLoading(true);
    vi.advanceTimersByTime(24_999);
    expect(state().loading).toBe(true);
    vi.advanceTimersByTime(1);
    expect(state()).toEqual({ status: true, loading: false });
  });

  it.each([
    [{ command: "set_wireguard_status", message: "Tunnel refused" }, "error: Tunnel refused"],
    [{ command: "set_wireguard_status", message: "" }, "error: VPN operation failed"],
    [{ command: "set_wireguard_status" }, "error: VPN operation failed"],
    [null, "error: VPN operation failed"],
  ])("restores the earlier value on wireguard-error %j", (payload, toast) => {
    sw().beginLoading(true);
    app.bridge.fire("wireguard-error", payload);
    expect(state()).toEqual({ status: false, loading: false });
    expect(toasts).toEqual([toast]);
    vi.advanceTimersByTime(25_000);
    expect(state()).toEqual({ status: false, loading: false });
  });

  it("has nothing to restore after the caller ended the change", () => {
    sw().beginLoading(true);
    sw().setLoading(false);
    app.bridge.fire("wireguard-error", { command: "set_wireguard_status", message: "late" });
    expect(state()).toEqual({ status: true, loading: false });
  });

  it("a second change replaces the first: its previous value is the first's target", () => {
    sw().beginLoading(true);
    vi.advanceTimersByTime(20_000);
    sw().beginLoading(false);
    vi.advanceTimersByTime(20_000);
    expect(state().loading).toBe(true);
    app.bridge.fire("wireguard-error", { command: "set_wireguard_configuration", message: "x" });
    expect(state()).toEqual({ status: true, loading: false });
  });

  it("follows wireguard-info while idle", () => {
    app.bridge.fire("wireguard-info", { status: true });
    expect(state()).toEqual({ status: true, loading: false });
    app.bridge.fire("wireguard-info", { status: "on" });
    expect(state()).toEqual({ status: true, loading: false });
  });

  it("a rejected switch command ends the change and counts a reachability failure", async () => {
    vi.useRealTimers();
    app.bridge.on("set_wireguard_status", () => {
      throw { status: false, message: "pipe closed", heartbeat: false, kill_switch: null };
    });
    const { tunnel } = await import("../native/commands");
    sw().beginLoading(true);
    await tunnel.setStatus(true).catch(() => sw().setLoading(false));
    expect(state()).toEqual({ status: true, loading: false });
    await vi.waitFor(() => expect(app.serviceConnection.store.getState().degraded).toBe(true), { timeout: 30_000 });
  });
});

describe("event subscriptions", () => {
  it("stop at a failed registration and can be removed", async () => {
    vi.useRealTimers();
    const fresh = await startApp();
    fresh.bridge.failListen.add("wireguard-error");
    const unlisten = await subscribeTunnelEvents(fresh);
    expect(fresh.bridge.listenerCount("wireguard-info")).toBe(1);
    expect(fresh.bridge.listenerCount("service-reachable")).toBe(0);
    unlisten();
    expect(fresh.bridge.listenerCount("wireguard-info")).toBe(0);
  });
});

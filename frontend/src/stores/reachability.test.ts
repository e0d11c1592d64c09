import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { subscribeTunnelEvents } from "../session/nativeEvents";
import { flush } from "../test/fakeBridge";
import { startApp, type App } from "../test/harness";

let app: App;
const state = () => app.serviceConnection.store.getState();
const store = () => app.serviceConnection;

beforeEach(async () => {
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
  vi.spyOn(console, "error").mockImplementation(() => undefined);
  app = await startApp();
  vi.useFakeTimers({ now: 1_000_000 });
});
afterEach(() => vi.useRealTimers());

describe("service reachability", () => {
  it("starts connecting, and a first failure only marks it degraded", () => {
    expect(state()).toEqual({ status: "connecting", checking: false, degraded: false });
    store().reportError();
    expect(state()).toEqual({ status: "connecting", checking: false, degraded: true });
  });

  it.each([
    [29_999, "connecting", true],
    [30_000, "unreachable", false],
  ])("a failure %i ms after the first of the run gives %s", (at, status, degraded) => {
    store().reportError();
    vi.advanceTimersByTime(at);
    store().reportError();
    expect(state()).toMatchObject({ status, degraded });
  });

  it("needs a failure at or after the mark: time alone changes nothing", () => {
    store().reportError();
    vi.advanceTimersByTime(60_000);
    expect(state()).toMatchObject({ status: "connecting", degraded: true });
  });

  it("reports every 3 s from t = 0 turn unreachable at t = 30 s", () => {
    const seen: string[] = [];
    for (let t = 0; t <= 30_000; t += 3_000) {
      store().reportError();
      seen.push(state().status);
      vi.advanceTimersByTime(3_000);
    }
    expect(seen.slice(0, 10).every((s) => s === "connecting")).toBe(true);
    expect(seen[10]).toBe("unreachable");
  });

  it("a success in between starts a new run", () => {
    store().reportError();
    vi.advanceTimersByTime(10_000);
    store().reportSuccess();
    expect(state()).toMatchObject({ status: "connected", degraded: false });
    vi.advanceTimersByTime(25_000);
    store().reportError();
    expect(state()).toMatchObject({ status: "connected", degraded: true });
    vi.advanceTimersByTime(29_999);
    store().reportError();
    expect(state().status).toBe("connected");
  });

  it("comes back from unreachable on the first success", () => {
    store().reportError();
    vi.advanceTimersByTime(30_000);
    store().reportError();
    store().reportError();
    expect(state()).toMatchObject({ status: "unreachable", degraded: false });
    store().reportSuccess();
    expect(state()).toMatchObject({ status: "connected", degraded: false });
  });

  it("counts reporting commands and service-reachable events", async () => {
    vi.useRealTimers();
    await subscribeTunnelEvents(app);
    app.bridge.on("get_initial_state", () => {
      throw "transport error";
    });
    await app.serviceState.fetch_latest();
    await flush();
    expect(state()).toMatchObject({ status: "connecting", degraded: true });
    app.bridge.fire("service-reachable", true);
    expect(state()).toMatchObject({ status: "connected", degraded: false });
    app.bridge.fire("service-reachable", false);
    expect(state().degraded).toBe(true);
    app.bridge.fire("service-reachable", "yes");
    expect(state()).toMatchObject({ status: "connected", degraded: true });
  });
});

describe("reachability check", () => {
  it("pings once however often it is asked while a check runs", async () => {
    let answer!: () => void;
    app.bridge.on("ping_service", () => new Promise((r) => (answer = () => r(null))));
    const first = store().check();
    const second = store().check();
    expect(state().checking).toBe(true);
    await second;
    expect(app.bridge.callsOf("ping_service")).toHaveLength(1);
    answer();
    await first;
    expect(state()).toMatchObject({ status: "connected", checking: false });
  });

  it("logs a failed ping, counts it, and always clears the flag", async () => {
    app.bridge.on("ping_service", () => {
      throw "pipe busy";
    });
    store().startMonitor();
    await vi.waitFor(() => expect(state().checking).toBe(false), { timeout: 30_000 });
    expect(state()).toMatchObject({ status: "connecting", degraded: true });
    expect(app.bridge.logs).toContainEqual({
      level: 4,
      message: "ServiceConnection: reachability check failed: pipe busy",
    });
  });
});

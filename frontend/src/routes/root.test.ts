// @vitest-environment jsdom
import "../test/dom";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setToastSink } from "../lib/toast";
import { flush } from "../test/fakeBridge";
import { signedInAccount, startApp, type App } from "../test/harness";
import { FOCUS_EVENT, startRoot, subscribeRoot } from "./RootFrame";

let app: App;
let toasts: string[];
const stops: (() => void)[] = [];

beforeEach(async () => {
  vi.spyOn(console, "error").mockImplementation(() => undefined);
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
  app = await startApp({ account: signedInAccount() });
  app.bridge.on("get_wireguard_status", () => ({ status: true }));
  app.bridge.on("refresh_tunnel_status", () => null);
  toasts = [];
  setToastSink((kind, text) => toasts.push(`${kind}: ${text}`));
});

afterEach(() => {
  for (const s of stops.splice(0)) s();
  document.body.innerHTML = "";
});

describe("root set-up", () => {
  it("lets Tab move the focus only out of text fields", () => {
    stops.push(startRoot(app));
    document.body.innerHTML = "<input id=i /><button id=b>x</button>";
    const tab = (id: string) =>
      document
        .getElementById(id)!
        .dispatchEvent(new KeyboardEvent("keydown", { key: "Tab", bubbles: true, cancelable: true }));
    expect(tab("i")).toBe(true);
    expect(tab("b")).toBe(false);
  });

  it("subscribes in order, then asks for the state; the events drive the stores", async () => {
    stops.push(subscribeRoot(app));
    await vi.waitFor(() => expect(app.bridge.listenerCount("kill-switch-status")).toBe(1), { timeout: 30_000 });
    expect(app.bridge.callsOf("get_wireguard_status")).toHaveLength(1);
    expect(app.bridge.callsOf("refresh_tunnel_status")).toHaveLength(1);
    expect(app.bridge.callsOf("get_initial_state")).toHaveLength(2);

    app.connectionStatus.beginLoading(true);
    app.bridge.fire("wireguard-error", { command: "set_wireguard_status", message: "" });
    expect(app.connectionStatus.store.getState()).toEqual({ status: false, loading: false });
    expect(toasts).toEqual(["error: VPN operation failed"]);

    app.bridge.fire(FOCUS_EVENT, true);
    app.bridge.fire(FOCUS_EVENT, false);
    expect(app.bridge.callsOf("refresh_tunnel_status")).toHaveLength(2);

    app.bridge.fire("kill-switch-status", true);
    expect(app.serviceState.store.getState().state.kill_switch).toBe(true);
    let answer!: () => void;
    app.bridge.on("set_kill_switch", () => new Promise((r) => (answer = () => r({ status: false }))));
    const change = app.serviceState.set_kill_switch(false);
    app.bridge.fire("kill-switch-status", true);
    expect(app.serviceState.store.getState().state.kill_switch).toBe(false);
    answer();
    await change;
  });

  it("stops at a failed registration and leaves the rest undone", async () => {
    app.bridge.failListen.add("wireguard-error");
    stops.push(subscribeRoot(app));
    await flush(50);
    expect(app.bridge.listenerCount("wireguard-info")).toBe(1);
    expect(app.bridge.listenerCount("service-reachable")).toBe(0);
    expect(app.bridge.callsOf("get_wireguard_status")).toHaveLength(0);
    expect(app.bridge.listenerCount("kill-switch-status")).toBe(0);
  });
});

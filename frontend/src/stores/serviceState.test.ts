import { beforeEach, describe, expect, it, vi } from "vitest";
import { listen } from "../native/bridge";
import { tunnel } from "../native/commands";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { okResponse } from "../test/harness";
import { createServiceStateStore, type ServiceStateStore } from "./serviceState";

let app: { bridge: FakeBridge };
let service: ServiceStateStore;
const get = () => service.store.getState();
const store = () => service;

/** Holds the next answer of a command until released. */
function hold(cmd: string, value: unknown, reject = false) {
  let release!: () => void;
  app.bridge.on(cmd, () => new Promise((res, rej) => (release = () => (reject ? rej(value) : res(value)))));
  return () => release();
}

beforeEach(() => {
  const bridge = installFakeBridge();
  for (const cmd of ["set_kill_switch", "set_auto_connect_startup"]) bridge.on(cmd, () => okResponse);
  bridge.on("get_initial_state", () => ({ kill_switch: false, auto_restart: false }));
  app = { bridge };
  service = createServiceStateStore({ tunnel });
  vi.spyOn(console, "error").mockImplementation(() => undefined);
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
});

describe("kill switch and auto connect", () => {
  it("shows the kill switch on at once, then what the service says", async () => {
    const release = hold("set_kill_switch", { status: false, message: null, heartbeat: false, kill_switch: false });
    const change = store().set_kill_switch(true);
    expect(get()).toMatchObject({ state: { kill_switch: true }, loading_state: { kill_switch: true } });
    release();
    await change;
    expect(get()).toMatchObject({ state: { kill_switch: false }, loading_state: { kill_switch: false } });
    expect(app.bridge.callsOf("set_kill_switch")[0]!.args).toEqual({ status: true });
  });

  it.each([true, false])("a failed request for %s leaves the opposite position", async (value) => {
    app.bridge.on("set_kill_switch", () => {
      throw "service unreachable";
    });
    await store().set_kill_switch(value);
    expect(get()).toMatchObject({ state: { kill_switch: !value }, loading_state: { kill_switch: false } });
  });

  it("takes the requested value when the reply carries no status", async () => {
    app.bridge.on("set_kill_switch", () => ({ message: null }));
    await store().set_kill_switch(true);
    expect(get().state.kill_switch).toBe(true);
  });

  it("leaves auto connect off and not loading when the service is unreachable", async () => {
    app.bridge.on("set_auto_connect_startup", () => {
      throw "service unreachable";
    });
    const change = store().set_auto_restart(true);
    expect(get()).toMatchObject({ state: { auto_restart: false }, loading_state: { auto_restart: true } });
    await change;
    expect(get()).toMatchObject({ state: { auto_restart: false }, loading_state: { auto_restart: false } });
  });

  it("sets auto connect from the reply's status", async () => {
    await store().set_auto_restart(true);
    expect(get()).toMatchObject({ state: { auto_restart: true }, loading_state: { auto_restart: false } });
    expect(app.bridge.callsOf("set_auto_connect_startup")[0]!.args).toEqual({ status: true });
  });

  it("reads both switches, showing an unreported auto connect as off", async () => {
    app.bridge.on("get_initial_state", () => ({ kill_switch: true, auto_restart: null }));
    await store().fetch_latest();
    expect(get()).toEqual({
      state: { kill_switch: true, auto_restart: null },
      loading_state: { kill_switch: false, auto_restart: false },
    });
  });

  it("keeps the values it had when the read fails, and logs it", async () => {
    service.store.setState({ state: { kill_switch: true, auto_restart: true } });
    app.bridge.on("get_initial_state", () => {
      throw "pipe closed";
    });
    await store().fetch_latest();
    expect(get()).toEqual({
      state: { kill_switch: true, auto_restart: true },
      loading_state: { kill_switch: false, auto_restart: false },
    });
    expect(app.bridge.logs).toContainEqual({ level: 4, message: "ServiceState: pipe closed" });
  });

  it("a read's end overwrites a change that finished while it ran", async () => {
    const release = hold("get_initial_state", { kill_switch: false, auto_restart: false });
    const read = store().fetch_latest();
    await store().set_kill_switch(true);
    expect(get().state.kill_switch).toBe(true);
    release();
    await read;
    expect(get().state.kill_switch).toBe(false);
  });

  it("ignores kill-switch reports while a change is pending, and follows them after", async () => {
    const unlisten = await listen("kill-switch-status", service.onKillSwitchStatus);
    const release = hold("set_kill_switch", { status: false, message: null, heartbeat: false, kill_switch: false });
    const change = store().set_kill_switch(false);
    app.bridge.fire("kill-switch-status", true);
    expect(get().state.kill_switch).toBe(false);
    release();
    await change;
    app.bridge.fire("kill-switch-status", true);
    expect(get().state.kill_switch).toBe(true);
    app.bridge.fire("kill-switch-status", "armed");
    expect(get().state.kill_switch).toBe(true);
    unlisten();
  });
});

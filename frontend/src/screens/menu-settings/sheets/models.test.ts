import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { TunnelStats } from "../../../native/types";
import { createConnectionInfoModel, READ_FAILED } from "./connectionInfoModel";
import { createDebugModel, MISSING_APP_LOG, type DebugDeps } from "./debugModel";

const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const figures = (rx: number): TunnelStats => ({
  connected: true,
  last_handshake_age_seconds: 3,
  has_handshake: true,
  rx_bytes: rx,
  tx_bytes: 0,
  endpoint: "198.51.100.1:51820",
  peer_public_key: null,
});

describe("connection info", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function setup() {
    const calls: ReturnType<typeof deferred<TunnelStats>>[] = [];
    const logged: string[] = [];
    const model = createConnectionInfoModel({
      getTunnelStats: () => {
        const d = deferred<TunnelStats>();
        calls.push(d);
        return d.promise;
      },
      logError: (m) => logged.push(m),
    });
    return { model, calls, logged, state: () => model.store.getState() };
  }

  it("reads at once on opening, every 2 s while open, and never while closed", async () => {
    const { model, calls, state } = setup();
    const stop = model.start();
    await vi.advanceTimersByTimeAsync(6000);
    expect(calls).toHaveLength(0);
    model.open();
    expect(calls).toHaveLength(1);
    calls[0]!.resolve(figures(1));
    await flush();
    expect(state()).toMatchObject({ open: true, stats: figures(1), error: undefined });
    await vi.advanceTimersByTimeAsync(4000);
    expect(calls).toHaveLength(3);
    model.close();
    expect(state()).toEqual({ open: false, stats: undefined, error: undefined });
    await vi.advanceTimersByTimeAsync(10_000);
    expect(calls).toHaveLength(3);
    model.open();
    stop();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(calls).toHaveLength(4);
  });

  it("drops an answer that arrives after the close", async () => {
    const { model, calls, state } = setup();
    model.open();
    model.close();
    calls[0]!.resolve(figures(7));
    await flush();
    expect(state().stats).toBeUndefined();
    // Nor does an answer of an earlier opening change a later one.
    calls.length = 0;
    model.open();
    model.close();
    model.open();
    calls[0]!.resolve(figures(1));
    calls[1]!.reject("pipe closed");
    await flush();
    expect(state()).toMatchObject({ stats: undefined, error: READ_FAILED });
  });

  it("keeps the last figures when a read fails, and logs it", async () => {
    const { model, calls, state, logged } = setup();
    model.open();
    calls[0]!.resolve(figures(5));
    await flush();
    model.onTunnelStatusChange();
    calls[1]!.reject("pipe closed");
    await flush();
    expect(state()).toMatchObject({ stats: figures(5), error: READ_FAILED });
    expect(logged).toEqual(["ConnectionInfoModal: getTunnelStats failed: pipe closed"]);
    // The next good read clears the error.
    model.onTunnelStatusChange();
    calls[2]!.resolve(figures(6));
    await flush();
    expect(state()).toMatchObject({ stats: figures(6), error: undefined });
  });

  it("a status change reads only while open", () => {
    const { model, calls } = setup();
    model.onTunnelStatusChange();
    expect(calls).toHaveLength(0);
  });
});

describe("debug sheet", () => {
  function setup(over: Partial<DebugDeps> = {}) {
    const logged: string[] = [];
    const revealed: string[] = [];
    const toasts: string[] = [];
    const deps: DebugDeps = {
      appLogDir: async () => "/logs",
      readTextLines: async () => ["one", "two", "three"],
      getServiceLogs: async () => ["svc newest", "svc older"],
      exportServiceLogs: async () => "/exports/service.log",
      reveal: async (p) => {
        revealed.push(p);
      },
      logError: (m) => logged.push(m),
      progressToast: (work, t) => {
        toasts.push(t.loading);
        work.then(
          () => toasts.push(t.success),
          () => toasts.push(t.error),
        );
      },
      ...over,
    };
    const model = createDebugModel(deps);
    return { model, logged, revealed, toasts, state: () => model.store.getState() };
  }

  it("shows the newest 500 of 1,200 application lines, newest first", async () => {
    const lines = Array.from({ length: 1200 }, (_, i) => `line ${i + 1}`);
    let asked = "";
    const { model, state } = setup({
      readTextLines: async (p) => {
        asked = p;
        return [...lines];
      },
    });
    model.open();
    expect(state().appLoading).toBe(true);
    await flush();
    expect(asked).toBe("/logs/QuolmVPN.log");
    expect(state().appLines).toHaveLength(500);
    expect(state().appLines[0]).toBe("line 1200");
    expect(state().appLines[499]).toBe("line 701");
    expect(state()).toMatchObject({
      appLoading: false,
      serviceLines: ["svc newest", "svc older"],
      serviceLoading: false,
    });
  });

  it.each([
    [
      "failed to open file at path: /logs/QuolmVPN.log with error: No such file or directory (os error 2)",
      [MISSING_APP_LOG],
    ],
    ["permission denied", undefined],
    [new Error("No such file or directory"), undefined],
  ])("an unreadable application log (%s)", async (error, errorLines) => {
    const { model, state, logged } = setup({ readTextLines: () => Promise.reject(error) });
    model.open();
    await flush();
    expect(state()).toMatchObject({ appLines: [], appLoading: false, errorLines });
    expect(logged[0]).toMatch(/^DebugModal: /);
  });

  it("a failing service read becomes its only line", async () => {
    const { model, state, logged } = setup({ getServiceLogs: () => Promise.reject("service unreachable") });
    model.open();
    await flush();
    expect(state().serviceLines).toEqual(["Failed to read Service logs: service unreachable"]);
    expect(logged).toEqual(["DebugModal (Service): service unreachable"]);
  });

  it("loads that end after a close change nothing", async () => {
    const app = deferred<string[]>();
    const svc = deferred<string[]>();
    const { model, state } = setup({ readTextLines: () => app.promise, getServiceLogs: () => svc.promise });
    model.open();
    model.close(false);
    app.resolve(["late"]);
    svc.reject("late failure");
    await flush();
    expect(state()).toMatchObject({ appLines: [], appLoading: true, serviceLines: [], serviceLoading: true });
  });

  it("a gesture clears the error lines, the chevron keeps them", async () => {
    const { model, state } = setup({ readTextLines: () => Promise.reject("No such file or directory") });
    model.open();
    await flush();
    model.close(false);
    expect(state().errorLines).toEqual([MISSING_APP_LOG]);
    model.close(true);
    expect(state().errorLines).toBeUndefined();
  });

  it("switching to a source loads it only when it holds nothing and nothing runs", async () => {
    let serviceReads = 0;
    const { model, state } = setup({
      getServiceLogs: async () => {
        serviceReads++;
        return serviceReads === 1 ? [] : ["now"];
      },
    });
    model.open();
    await flush();
    expect(serviceReads).toBe(1);
    model.selectSource("Service");
    await flush();
    expect(serviceReads).toBe(2);
    expect(state()).toMatchObject({ source: "Service", serviceLines: ["now"] });
    model.selectSource("App");
    model.selectSource("Service");
    await flush();
    expect(serviceReads).toBe(2);
  });

  it("exports, shows the copy and tells how it went", async () => {
    const { model, revealed, toasts, state } = setup();
    const run = model.exportLogs();
    expect(state().exporting).toBe(true);
    await run;
    await flush();
    expect(state().exporting).toBe(false);
    expect(revealed).toEqual(["/exports/service.log"]);
    expect(toasts).toEqual(["Exporting Service logs...", "Service logs exported"]);
  });

  it("a failed export says so and ends", async () => {
    const { model, revealed, toasts, state } = setup({ exportServiceLogs: () => Promise.reject("no log") });
    await model.exportLogs();
    await flush();
    expect(state().exporting).toBe(false);
    expect(revealed).toEqual([]);
    expect(toasts).toEqual(["Exporting Service logs...", "Failed to export Service logs"]);
  });

  it("Show file reveals the application log", async () => {
    const { model, revealed } = setup();
    await model.showFile();
    expect(revealed).toEqual(["/logs/QuolmVPN.log"]);
  });
});

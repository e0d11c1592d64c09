import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createSplashStore } from "../stores/splash";
import { runInOrder, startPolling } from "./helpers";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("runInOrder", () => {
  it("awaits each step and goes on past a failing one", async () => {
    const seen: string[] = [];
    const all = runInOrder([
      async () => {
        await new Promise((r) => setTimeout(r, 10));
        seen.push("a");
      },
      () => {
        throw new Error("b failed");
      },
      () => Promise.reject("c failed"),
      () => seen.push("d"),
    ]).then(
      () => seen.push("done"),
      () => seen.push("rejected"),
    );
    await vi.runAllTimersAsync();
    await all;
    expect(seen).toEqual(["a", "d", "done"]);
  });
});

describe("startPolling", () => {
  it("runs one interval after the call and after each run, failures included", async () => {
    const step = vi.fn().mockRejectedValueOnce("boom").mockResolvedValue(undefined);
    const stop = startPolling(step, 5_000);
    await vi.advanceTimersByTimeAsync(4_999);
    expect(step).toHaveBeenCalledTimes(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(step).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(5_000);
    expect(step).toHaveBeenCalledTimes(2);
    stop();
    await vi.advanceTimersByTimeAsync(50_000);
    expect(step).toHaveBeenCalledTimes(2);
  });

  it("lets a run in progress finish and schedules nothing after a stop", async () => {
    let finish!: () => void;
    const ended: string[] = [];
    const step = vi.fn(() => new Promise<void>((r) => (finish = r)).then(() => void ended.push("run")));
    const stop = startPolling(step, 1_000);
    await vi.advanceTimersByTimeAsync(1_000);
    stop();
    finish();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(ended).toEqual(["run"]);
    expect(step).toHaveBeenCalledTimes(1);
  });
});

describe("splash", () => {
  it("ends 500 ms after hideSplash, also when called twice", async () => {
    const { store: splashStore, hideSplash } = createSplashStore();
    hideSplash();
    await vi.advanceTimersByTimeAsync(300);
    hideSplash();
    await vi.advanceTimersByTimeAsync(199);
    expect(splashStore.getState().hide_splash).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(splashStore.getState().hide_splash).toBe(false);
    await vi.advanceTimersByTimeAsync(500);
    expect(splashStore.getState().hide_splash).toBe(false);
  });
});

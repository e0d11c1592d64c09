import { afterEach, describe, expect, it, vi } from "vitest";
import { createPixelRatioStore } from "../stores/clientState";
import { installFakeBridge, removeBridge } from "../test/fakeBridge";
import { installPixelRatioWatcher } from "./pixelRatio";

afterEach(removeBridge);

describe("pixel-ratio watcher", () => {
  it("hides the window and takes the new ratio when the scaling changes", () => {
    const bridge = installFakeBridge();
    bridge.on("plugin:window|hide", () => null);
    const queries = new Map<string, () => void>();
    vi.stubGlobal("matchMedia", (q: string) => ({
      addEventListener: (_: string, f: () => void) => queries.set(q, f),
    }));
    let ratio = 1;
    const store = createPixelRatioStore(() => ratio);
    installPixelRatioWatcher(store);
    expect([...queries.keys()]).toEqual([1, 1.25, 1.5, 1.75, 2, 2.25, 2.5, 3].map((r) => `(resolution: ${r}dppx)`));
    ratio = 1.5;
    queries.get("(resolution: 1.5dppx)")!();
    expect(store.store.getState().pixelRatio).toBe(1.5);
    expect(bridge.callsOf("plugin:window|hide")).toHaveLength(1);
  });
});

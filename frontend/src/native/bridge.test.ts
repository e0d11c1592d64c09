import { afterEach, describe, expect, it } from "vitest";
import { listen, type PageBridge } from "./bridge";
import { flush, installFakeBridge, removeBridge } from "../test/fakeBridge";

afterEach(removeBridge);

describe("bridge client events", () => {
  it("hands listeners the payload of the host's event object, and stops on unlisten", async () => {
    const b = installFakeBridge();
    const got: unknown[] = [];
    const unlisten = await listen("wireguard-info", (p) => got.push(p));
    b.fire("wireguard-info", { status: true });
    b.fire("service-reachable", false);
    unlisten();
    b.fire("wireguard-info", { status: false });
    expect(got).toEqual([{ status: true }]);
  });

  it("survives a host whose unregistration fails", async () => {
    const rejections: unknown[] = [];
    const onRejection = (e: unknown) => rejections.push(e);
    process.on("unhandledRejection", onRejection);
    (globalThis as { __QUOLM__?: PageBridge }).__QUOLM__ = {
      platform: "windows",
      invoke: async () => null,
      emit: async () => undefined,
      listen: async () => () => Promise.reject("window is closing"),
    };
    const unlisten = await listen("x", () => undefined);
    expect(() => unlisten()).not.toThrow();
    await flush();
    await new Promise((r) => setTimeout(r, 0));
    process.off("unhandledRejection", onRejection);
    expect(rejections).toEqual([]);
  });
});

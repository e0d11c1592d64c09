import { describe, expect, it } from "vitest";
import type { ApiDevice } from "../api/records";
import { idsToRemove, removeButtonLabel } from "./deviceRemoval";

describe("remove button", () => {
  it.each([
    [0, "Remove"],
    [1, "Remove 1 device"],
    [3, "Remove 3 devices"],
  ])("%i selected: %s", (n, want) => {
    expect(removeButtonLabel(n)).toBe(want);
  });
});

describe("device removal", () => {
  const dev = (id: string, ip: string, over: Partial<ApiDevice> = {}): ApiDevice => ({
    id,
    ipv4_address: ip,
    keys: [],
    ...over,
  });
  const list = [
    dev("a", "10.0.0.2"),
    dev("b", "10.0.0.3", { block_device_deletion: true }),
    dev("c", "10.0.0.4", { block_deletion: true }),
    dev("d", "10.0.0.5"),
  ];
  it("never removes this device", () => {
    expect(idsToRemove(["a", "d"], list, "10.0.0.2")).toEqual(["d"]);
    expect(idsToRemove(["a", "d"], list, undefined)).toEqual(["a", "d"]);
    expect(idsToRemove(["a", "d"], list, "10.9.9.9")).toEqual(["a", "d"]);
    expect(idsToRemove(["a"], undefined, "10.0.0.2")).toEqual(["a"]);
  });
});

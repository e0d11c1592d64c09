import { describe, expect, it, vi } from "vitest";
import { okResponse, signedInAccount, storedWireGuard } from "../../test/records";
import { pickLocation, removeDevices, switchTunnel, type ConnectDeps, type RemoveDeps } from "./actions";

function connectDeps(over: Partial<ConnectDeps["tunnel"]> = {}) {
  const steps: string[] = [];
  const d: ConnectDeps = {
    connectionStatus: {
      beginLoading: (on) => steps.push(`beginLoading ${on}`),
      setLoading: (on) => steps.push(`setLoading ${on}`),
      fail: () => steps.push("fail"),
    },
    wireguard: { get: () => storedWireGuard(), setSelectedLocation: (l) => steps.push(`picked ${l.city}`) },
    tunnel: {
      activateNetworkExtension: async () => (steps.push("activate"), okResponse),
      setStatus: async (on) => (steps.push(`setStatus ${on}`), okResponse),
      setConfiguration: async () => (steps.push("setConfiguration"), okResponse),
      ...over,
    },
    toastError: (text) => steps.push(`toast ${text}`),
  };
  return { d, steps };
}

const flush = () => new Promise((r) => setTimeout(r, 0));
const city = { name: "se-sto-1", city: "Stockholm", pool: "203.0.113.9", pubkey: "c2VydmVy" };

describe("home actions", () => {
  it.each<[string, Partial<ConnectDeps["tunnel"]>, boolean, string[]]>([
    ["on", {}, true, ["beginLoading true", "activate", "setStatus true"]],
    ["off skips the extension", {}, false, ["beginLoading false", "setStatus false"]],
    [
      "on with the extension refused",
      { activateNetworkExtension: () => Promise.reject("no") },
      true,
      ["beginLoading true", "toast Failed to activate the VPN extension.", "setLoading false"],
    ],
    [
      "a refused switch clears the loading",
      { setStatus: () => Promise.reject("no") },
      false,
      ["beginLoading false", "setLoading false"],
    ],
  ])("switch %s", async (_n, tunnel, next, want) => {
    const { d, steps } = connectDeps(tunnel);
    await switchTunnel(d, next);
    await flush();
    expect(steps).toEqual(want);
  });

  it("keeps a picked city only once the service took it", async () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    const took = connectDeps();
    pickLocation(took.d, city, "Sweden");
    await flush();
    expect(took.steps).toEqual(["beginLoading true", "setConfiguration", "picked Stockholm"]);

    const refused = connectDeps({ setConfiguration: () => Promise.reject("no") });
    pickLocation(refused.d, city, "Sweden");
    await flush();
    expect(refused.steps).toEqual(["beginLoading true", "fail"]);
  });

  it("hands the service the addresses provisioned after the removal", async () => {
    const steps: string[] = [];
    let record = storedWireGuard();
    const d: RemoveDeps = {
      api: { deleteDevices: async (ids) => steps.push(`delete ${ids.join(",")}`) },
      account: { get: () => signedInAccount() },
      wireguard: { get: () => record },
      provisionKeptKeys: async (token) => {
        steps.push(`provision ${token}`);
        record = storedWireGuard({ ipv4_address: "10.8.0.9" });
      },
      tunnel: { updateConfiguration: async (c) => (steps.push(`update ${c.ipv4}`), okResponse) },
    };
    await removeDevices(d, []);
    expect(steps).toEqual([]);
    await removeDevices(d, ["ip-3", "ip-4"]);
    expect(steps).toEqual(["delete ip-3,ip-4", `provision ${signedInAccount().bearer_token}`, "update 10.8.0.9/32"]);
  });
});

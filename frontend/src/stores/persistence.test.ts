import { describe, expect, it } from "vitest";
import { defaultAccount } from "./account";
import { flush, NO_ENTRY } from "../test/fakeBridge";
import { hydrated, signedInAccount, startApp, storedWireGuard } from "../test/harness";

const secretCalls = (names: string[]) => names.filter((n) => /_(account|wireguard)_secret$/.test(n));
const reads = ["get_account_secret", "get_wireguard_secret"];

describe("secret-store persistence", () => {
  it("starts signed out with no WireGuard record when nothing is stored", async () => {
    const app = await startApp();
    await hydrated(app);
    expect(app.account.get()).toEqual(defaultAccount());
    expect(app.account.isAuthenticated()).toBe(false);
    expect(app.account.getIfMaxDevices()).toBe(true);
    expect(app.wireguard.get()).toBeUndefined();
    // Only the WireGuard read complains; neither read writes anything back.
    expect(app.bridge.logs.filter((l) => l.level === 5).map((l) => l.message)).toEqual([
      `Fetch wireguard configuration failed: ${NO_ENTRY}`,
    ]);
    expect(secretCalls(app.bridge.commandNames()).sort()).toEqual(reads);
  });

  it("hydrates both records from the secret store", async () => {
    const app = await startApp({ account: signedInAccount(), wireguard: storedWireGuard() });
    await hydrated(app);
    expect(app.account.get()).toEqual(signedInAccount());
    expect(app.account.isAuthenticated()).toBe(true);
    expect(app.wireguard.get()).toEqual(storedWireGuard());
    expect(secretCalls(app.bridge.commandNames()).sort()).toEqual(reads);
  });

  it("writes every change and the default record after reset", async () => {
    const app = await startApp({ account: signedInAccount(), wireguard: storedWireGuard() });
    await hydrated(app);
    const { account } = app;
    account.changeUserName("grace");
    expect(app.secrets.get("account")).toMatchObject({ username: "grace", bearer_token: "tok-abc" });
    account.reset();
    app.wireguard.reset();
    await flush();
    expect(secretCalls(app.bridge.commandNames()).slice(2)).toEqual([
      "set_account_secret",
      "delete_account_secret",
      "set_account_secret",
      "delete_wireguard_secret",
    ]);
    expect(app.secrets.get("account")).toEqual(defaultAccount());
    expect(app.secrets.has("wireguard")).toBe(false);
    expect(account.isAuthenticated()).toBe(false);
  });

  it("leaves the stored WireGuard record alone when the store is emptied", async () => {
    const app = await startApp({ wireguard: storedWireGuard() });
    await hydrated(app);
    app.wireguard.setConfig();
    await flush();
    expect(app.wireguard.get()).toBeUndefined();
    expect(app.secrets.get("wireguard")).toEqual(storedWireGuard());
  });

  it("keeps the selected location when new keys and addresses arrive", async () => {
    const app = await startApp({
      wireguard: storedWireGuard({ selected_location: { country: "Norway", city: "Oslo" } }),
    });
    await hydrated(app);
    app.wireguard.setConfig({ ipv4_address: "10.9.9.9", keys: { public_key: "P", private_key: "K" } });
    expect(app.secrets.get("wireguard")).toMatchObject({
      ipv4_address: "10.9.9.9",
      keys: { public_key: "P", private_key: "K" },
      selected_location: { country: "Norway", city: "Oslo" },
    });
  });

  it("changes nothing when a location is picked without a record", async () => {
    const app = await startApp();
    await hydrated(app);
    app.wireguard.setSelectedLocation({ country: "Norway", city: "Oslo" });
    expect(app.wireguard.get()).toBeUndefined();
    expect(app.bridge.callsOf("set_wireguard_secret")).toHaveLength(0);
  });

  it("refuses a partial record instead of storing half of it", async () => {
    const app = await startApp();
    await hydrated(app);
    expect(() => app.wireguard.setConfig({ id: "x" })).toThrow(TypeError);
    expect(app.wireguard.get()).toBeUndefined();
    expect(app.bridge.callsOf("set_wireguard_secret")).toHaveLength(0);
  });

  it("ignores a hydration that answers after a reset", async () => {
    const app = await startApp({
      account: signedInAccount(),
      wireguard: storedWireGuard(),
      holdHydration: true,
    });
    app.account.reset();
    app.wireguard.reset();
    app.releaseHydration();
    await hydrated(app);
    expect(app.account.get()).toEqual(defaultAccount());
    expect(app.wireguard.get()).toBeUndefined();
    expect(app.secrets.get("account")).toEqual(defaultAccount());
    expect(app.secrets.has("wireguard")).toBe(false);
  });

  it("keeps a change made while the read was on its way", async () => {
    const app = await startApp({ account: signedInAccount({ username: "old" }), holdHydration: true });
    app.account.setInfo(signedInAccount({ username: "new", bearer_token: "tok-new" }));
    app.releaseHydration();
    await hydrated(app);
    expect(app.account.get().username).toBe("new");
    expect(app.secrets.get("account")).toMatchObject({ username: "new", bearer_token: "tok-new" });
  });

  it("finishes hydration even when the store holds something that is not a record", async () => {
    const app = await startApp();
    app.secrets.set("account", "garbage");
    await hydrated(app);
    expect(app.account.get()).toEqual(defaultAccount());
  });
});

describe("account record rules", () => {
  it.each([
    [{ allocated: 3, available: 0 }, true],
    [{ allocated: 3, available: 2 }, false],
  ])("ips %j at the device limit: %s", async (ips, limit) => {
    const app = await startApp({ account: signedInAccount({ ips }) });
    await hydrated(app);
    expect(app.account.getIfMaxDevices()).toBe(limit);
  });
});

import { afterEach, describe, expect, it, vi } from "vitest";
import { setToastSink } from "../lib/toast";
import { defaultAccount } from "../stores/account";
import { TIMED_OUT, type ProviderRequest } from "../test/fakeBridge";
import type { AccountInformation, WireGuardDefaultConfig } from "../native/types";
import {
  apiUser,
  assignment,
  hydrated,
  PUBLIC_KEY as OLD_PUBLIC,
  signedInAccount,
  startApp,
  storedWireGuard,
  type App,
} from "../test/harness";

interface Device {
  id: string;
  device_name?: string;
  ipv4_address: string;
  keys: { key: string }[];
}

/** A provider whose device list follows the registrations made against it. */
function statefulDevices(app: App, devices: Device[], available = 3) {
  app.routes["GET /users/me"] = () => ({
    status: 200,
    body: { data: { ...apiUser, ips: { allocated: devices.length, available } } },
  });
  app.routes["GET /ips"] = () => ({ status: 200, body: { data: devices } });
  app.routes["POST /ips"] = (req: ProviderRequest) => {
    const key = (req.body as { key: string }).key;
    devices.push({ id: `ip-${devices.length + 10}`, ipv4_address: "10.0.0.7", keys: [{ key }] });
    return { status: 201, body: { data: { ...assignment, id: `ip-${devices.length + 9}` } } };
  };
  return devices;
}

const paths = (app: App) => app.requests.map((r) => `${r.method} ${r.url.pathname.replace("/v3", "")}`);

async function signedIn(wg?: WireGuardDefaultConfig, acc: Partial<AccountInformation> = {}) {
  const app = await startApp({ account: signedInAccount(acc), wireguard: wg });
  await hydrated(app);
  return app;
}

describe("key synchronisation after an account refresh", () => {
  interface Case {
    name: string;
    local: boolean;
    devices: Device[];
    available: number;
    active?: boolean;
    requests: string[];
    expectAfter: (app: App, before: WireGuardDefaultConfig | undefined) => void;
  }
  const mine = (name?: string): Device => ({
    id: "ip-1",
    device_name: name,
    ipv4_address: "10.0.0.2",
    keys: [{ key: OLD_PUBLIC }],
  });
  const other: Device = { id: "ip-5", device_name: "phone", ipv4_address: "10.0.0.5", keys: [{ key: "b3RoZXI=" }] };

  const rotated = (app: App, before: WireGuardDefaultConfig | undefined) => {
    const now = app.wireguard.get()!;
    expect(now.keys.public_key).not.toBe(before?.keys.public_key);
    expect(now).toMatchObject({ ipv4_address: "10.0.0.7", ipv6_address: "fd00::7", endpoint_port: 51820 });
    expect(app.secrets.get("wireguard")).toEqual(now);
    expect(app.bridge.callsOf("update_wireguard_configuration").map((c) => c.args)).toEqual([
      { config: { private_key: now.keys.private_key, ipv4: "10.0.0.7/32", ipv6: "fd00::7/128" } },
    ]);
  };
  const unchanged = (app: App, before: WireGuardDefaultConfig | undefined) => {
    expect(app.wireguard.get()).toEqual(before);
    expect(app.bridge.callsOf("update_wireguard_configuration")).toHaveLength(0);
  };

  const cases: Case[] = [
    {
      name: "key on a named device adopts its name",
      local: true,
      devices: [other, mine("work laptop")],
      available: 3,
      requests: ["GET /users/me", "GET /ips"],
      expectAfter: (app, before) => {
        unchanged(app, before);
        expect(app.account.get().device_name).toBe("work laptop");
        expect(app.secrets.get("account")).toMatchObject({ device_name: "work laptop" });
      },
    },
    {
      name: "key on a device without a name changes nothing",
      local: true,
      devices: [mine()],
      available: 3,
      requests: ["GET /users/me", "GET /ips"],
      expectAfter: (app, before) => {
        unchanged(app, before);
        expect(app.account.get().device_name).toBe("laptop");
      },
    },
    {
      name: "key gone with a free slot rotates",
      local: true,
      devices: [other],
      available: 1,
      requests: ["GET /users/me", "GET /ips", "POST /ips"],
      expectAfter: (app, before) => {
        rotated(app, before);
        expect(app.wireguard.get()!.selected_location).toEqual({ country: "Norway", city: "Oslo" });
      },
    },
    {
      name: "key gone at the device limit drops the local record",
      local: true,
      devices: [other],
      available: 0,
      requests: ["GET /users/me", "GET /ips"],
      expectAfter: (app) => {
        expect(app.wireguard.get()).toBeUndefined();
        expect(app.secrets.has("wireguard")).toBe(false);
        expect(app.bridge.callsOf("update_wireguard_configuration")).toHaveLength(0);
      },
    },
    {
      name: "no local record with a free slot provisions",
      local: false,
      devices: [other],
      available: 2,
      requests: ["GET /users/me", "POST /ips"],
      expectAfter: rotated,
    },
    {
      name: "no local record at the device limit does nothing",
      local: false,
      devices: [other],
      available: 0,
      requests: ["GET /users/me"],
      expectAfter: unchanged,
    },
    {
      name: "inactive account does nothing",
      local: true,
      devices: [other],
      available: 3,
      active: false,
      requests: ["GET /users/me"],
      expectAfter: unchanged,
    },
  ];

  it.each(cases)("$name", async (c) => {
    // A record with a picked location: a rotation keeps the pick.
    const local = storedWireGuard({ selected_location: { country: "Norway", city: "Oslo" } });
    const app = await signedIn(c.local ? local : undefined);
    statefulDevices(app, c.devices, c.available);
    if (c.active === false) {
      app.routes["GET /users/me"] = () => ({ status: 200, body: { data: { ...apiUser, is_active: false } } });
    }
    const before = app.wireguard.get();
    await expect(app.account.fetch()).resolves.toBe(true);
    expect(paths(app)).toEqual(c.requests);
    c.expectAfter(app, before);
  });

  it.each([
    ["fails", () => ({ status: 500, body: { message: "down" } }), "down"],
    [
      "answers a list of another shape",
      () => ({ status: 200, body: { data: [{ id: 3 }] } }),
      "Malformed provider answer: devices[0].keys is not a list",
    ],
  ])("keeps the local record when the device list %s", async (_n, answer, text) => {
    const app = await signedIn(storedWireGuard());
    app.routes["GET /ips"] = answer;
    await expect(app.account.fetch()).resolves.toBe(true);
    expect(app.wireguard.get()).toEqual(storedWireGuard());
    expect(app.bridge.logLines()).toContain(`updateLocalKeys: IP list fetch failed, keeping config: ${text}`);
  });

  it("refreshes the account fields and keeps the rest", async () => {
    const app = await signedIn(storedWireGuard());
    statefulDevices(app, [mine()], 3);
    app.routes["GET /users/me"] = () => ({
      status: 200,
      body: {
        data: {
          username: "ada2",
          created_at: 5,
          expires_at: 1_999_999_999,
          ips: { allocated: 1, available: 3 },
          is_active: true,
        },
      },
    });
    await app.account.fetch();
    expect(app.account.get()).toEqual(
      signedInAccount({ username: "ada2", account_expires_at: 1_999_999_999, ips: { allocated: 1, available: 3 } }),
    );
  });

  it("reports a failed refresh in the log and keeps the record", async () => {
    const app = await signedIn(storedWireGuard());
    app.routes["GET /users/me"] = () => ({ status: 401, body: { message: "expired" } });
    await expect(app.account.fetch()).resolves.toBe(true);
    expect(app.account.get()).toEqual(signedInAccount());
    expect(app.bridge.logLines()).toContain(
      "Get request for user state failed: Unauthorized request, bearer token is invalid",
    );
  });

  it("keeps the new key when the tunnel service cannot take it", async () => {
    const app = await signedIn(storedWireGuard());
    statefulDevices(app, [other], 2);
    app.bridge.on("update_wireguard_configuration", () => {
      throw { status: false, message: "service unavailable", heartbeat: false, kill_switch: null };
    });
    await expect(app.account.fetch()).resolves.toBe(true);
    expect(app.wireguard.get()!.keys.public_key).not.toBe(OLD_PUBLIC);
    expect(app.secrets.get("wireguard")).toEqual(app.wireguard.get());
    expect(app.bridge.logLines()).toContain("Get request for user state failed: service unavailable");
    expect(app.serviceConnection.store.getState().degraded).toBe(true);
  });

  it("releases a fresh registration whose keys the credential store refuses, and says so", async () => {
    const toasts: string[] = [];
    setToastSink((kind, text) => toasts.push(`${kind}: ${text}`));
    const app = await signedIn(storedWireGuard());
    const devices = statefulDevices(app, [other], 2);
    app.routes["DELETE /ips"] = (req: ProviderRequest) => {
      const ids = req.url.searchParams.getAll("ids[]");
      devices.splice(0, devices.length, ...devices.filter((d) => !ids.includes(d.id)));
      return { status: 200, body: {} };
    };
    const refused = "Couldn't access platform secure storage: the Secret Service did not answer within 5000 ms";
    app.bridge.on("set_wireguard_secret", () => {
      throw refused;
    });
    await expect(app.account.fetch()).resolves.toBe(true);
    expect(paths(app)).toEqual(["GET /users/me", "GET /ips", "POST /ips", "DELETE /ips"]);
    expect(devices).toEqual([other]);
    expect(app.wireguard.get()).toEqual(storedWireGuard());
    expect(app.secrets.get("wireguard")).toEqual(storedWireGuard());
    expect(app.bridge.callsOf("update_wireguard_configuration")).toHaveLength(0);
    expect(toasts).toEqual(["error: This device's keys could not be saved in the system's credential store."]);
    expect(app.bridge.logLines()).toContain(
      `provisionWireGuardKeys: the credential store did not keep the keys: ${refused}`,
    );
  });

  it("sends nothing without a token", async () => {
    const app = await startApp();
    await hydrated(app);
    await expect(app.account.fetch()).resolves.toBe(true);
    expect(app.requests).toHaveLength(0);
  });
});

describe("overlapping refreshes and sign-out", () => {
  afterEach(() => vi.useRealTimers());

  it("registers one key when refreshes overlap", async () => {
    const app = await signedIn(storedWireGuard());
    const devices = statefulDevices(app, [], 3);
    const results = await Promise.all([app.account.fetch(), app.account.fetch(), app.account.fetch()]);
    expect(results).toEqual([true, true, true]);
    expect(paths(app).filter((p) => p === "POST /ips")).toHaveLength(1);
    expect(devices).toHaveLength(1);
    expect(app.wireguard.get()!.keys.public_key).toBe(devices[0]!.keys[0]!.key);
    // The calls made during the first refresh were served by one more refresh after it.
    expect(paths(app).filter((p) => p === "GET /users/me")).toHaveLength(2);
  });

  it("does not bring back the account when sign-out happens during the refresh", async () => {
    const app = await signedIn(storedWireGuard());
    let answer!: () => void;
    app.routes["GET /users/me"] = () =>
      new Promise((resolve) => {
        answer = () => resolve({ status: 200, body: { data: apiUser } });
      });
    const refresh = app.account.fetch();
    await vi.waitFor(() => expect(answer).toBeDefined(), { timeout: 30_000 });
    app.account.reset();
    app.wireguard.reset();
    answer();
    await expect(refresh).resolves.toBe(true);
    expect(app.account.get()).toEqual(defaultAccount());
    expect(app.secrets.get("account")).toEqual(defaultAccount());
    expect(app.wireguard.get()).toBeUndefined();
    expect(paths(app)).toEqual(["GET /users/me"]);
  });

  it("does not bring back the WireGuard record when sign-out happens during a rotation", async () => {
    const app = await signedIn(storedWireGuard());
    statefulDevices(app, [], 3);
    let answer!: () => void;
    app.routes["POST /ips"] = () =>
      new Promise((resolve) => {
        answer = () => resolve({ status: 201, body: { data: assignment } });
      });
    const refresh = app.account.fetch();
    await vi.waitFor(() => expect(answer).toBeDefined(), { timeout: 30_000 });
    app.account.reset();
    app.wireguard.reset();
    answer();
    await refresh;
    expect(app.wireguard.get()).toBeUndefined();
    expect(app.secrets.has("wireguard")).toBe(false);
    expect(app.bridge.callsOf("update_wireguard_configuration")).toHaveLength(0);
    expect(app.account.get()).toEqual(defaultAccount());
  });

  it.each([
    ["answers after 5 s with this device's record", "record", ["GET /users/me", "GET /ips"]],
    ["answers after 5 s that nothing is stored", "none", ["GET /users/me", "POST /ips"]],
    ["does not answer, nor when read again", "down", ["GET /users/me"]],
  ] as const)("registers no device over a record not read yet: the store %s", async (_n, store, requests) => {
    vi.useFakeTimers();
    const app = await startApp({
      account: signedInAccount(),
      wireguard: store === "none" ? undefined : storedWireGuard(),
      holdHydration: true,
    });
    app.releaseHydration("account");
    statefulDevices(app, [{ id: "ip-1", ipv4_address: "10.0.0.2", keys: [{ key: OLD_PUBLIC }] }], 3);
    const refresh = app.account.fetch();
    await vi.advanceTimersByTimeAsync(5_000);
    // Past the wait the run goes on, but no key is registered while the record is unread.
    expect(paths(app)).toEqual(["GET /users/me"]);
    if (store === "down") {
      app.bridge.on("get_wireguard_secret", () => {
        throw TIMED_OUT;
      });
    }
    app.releaseHydration("wireguard", store === "down" ? TIMED_OUT : undefined);
    await vi.advanceTimersByTimeAsync(0);
    await refresh;
    expect(paths(app)).toEqual(requests);
    if (store === "record") expect(app.wireguard.get()).toEqual(storedWireGuard());
    if (store === "down") {
      expect(app.bridge.callsOf("get_wireguard_secret")).toHaveLength(2);
      expect(app.bridge.logLines()).toContain(
        `updateLocalKeys: the stored configuration could not be read, nothing provisioned: ${TIMED_OUT}`,
      );
    }
  });
});

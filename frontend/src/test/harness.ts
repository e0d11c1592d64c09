import { createStores } from "../stores";
import { waitForHydration } from "../stores/persist";
import type { AccountInformation, WireGuardDefaultConfig } from "../native/types";
import {
  installFakeBridge,
  withProvider,
  withSecretStore,
  type ProviderAnswer,
  type ProviderHandler,
} from "./fakeBridge";

export const TOKEN = "tok-abc";

export const okResponse = { status: true, message: null, heartbeat: false, kill_switch: null };

export function signedInAccount(over: Partial<AccountInformation> = {}): AccountInformation {
  return {
    username: "ada",
    id: "token-1",
    device_name: "laptop",
    bearer_token: TOKEN,
    account_created_at: 1_600_000_000,
    account_expires_at: 1_900_000_000,
    ips: { allocated: 1, available: 4 },
    is_active: true,
    ...over,
  };
}

export const OLD_PUBLIC = "T2xkUHVibGljS2V5T2xkUHVibGljS2V5T2xkUHVibGk=";

export function storedWireGuard(over: Partial<WireGuardDefaultConfig> = {}): WireGuardDefaultConfig {
  return {
    id: "ip-1",
    ipv4_address: "10.0.0.2",
    ipv4_netmask: 32,
    ipv6_address: "fd00::2",
    ipv6_netmask: 128,
    endpoint_port: 51820,
    dns: ["10.0.0.1"],
    keys: { public_key: OLD_PUBLIC, private_key: "cHJpdmF0ZQ==" },
    selected_location: { country: "Norway", city: "Oslo" },
    ...over,
  };
}

export const apiUser = {
  username: "ada",
  created_at: 1_600_000_000,
  expires_at: 1_950_000_000,
  ips: { allocated: 2, available: 3 },
  is_active: true,
};

export const assignment = {
  id: "ip-2",
  ipv4_address: "10.0.0.7",
  ipv4_netmask: 32,
  ipv6_address: "fd00::7",
  ipv6_netmask: 128,
  dns: ["10.0.0.1", "fd00::1"],
};

export type Routes = Record<string, ProviderHandler>;

export function defaultRoutes(): Routes {
  return {
    "POST /tokens": () => ({
      status: 201,
      body: { data: { id: "token-9", key: TOKEN, device_name: "desk" } },
    }),
    "GET /users/me": () => ({ status: 200, body: { data: apiUser } }),
    "POST /ips": () => ({ status: 201, body: { data: assignment } }),
    "GET /ips": () => ({
      status: 200,
      body: { data: [{ id: "ip-1", device_name: "laptop", ipv4_address: "10.0.0.2", keys: [{ key: OLD_PUBLIC }] }] },
    }),
    "DELETE /ips": () => ({ status: 204 }),
    "GET /apps": () => ({
      status: 200,
      body: {
        data: {
          windows: { version: "3.2.0", url: "https://quolmvpn.example/dl", name: "QuolmVPN", min_os_version: "10" },
          macos: { version: "3.4.0", url: "https://quolmvpn.example/mac", name: "QuolmVPN", min_os_version: "13" },
        },
      },
    }),
  };
}

export interface StartOptions {
  account?: AccountInformation;
  wireguard?: WireGuardDefaultConfig;
  /** Hold back the secret-store reads until `releaseHydration` is called. */
  holdHydration?: boolean;
}

/**
 * A fresh set of stores over a fake page bridge with an
 * in-memory secret store, a scripted provider behind the real HTTP adapter, and tunnel commands
 * that succeed.
 */
export async function startApp(opts: StartOptions = {}) {
  const bridge = installFakeBridge();
  const secrets = withSecretStore(bridge);
  if (opts.account) secrets.set("account", JSON.parse(JSON.stringify(opts.account)));
  if (opts.wireguard) secrets.set("wireguard", JSON.parse(JSON.stringify(opts.wireguard)));

  const held = new Map<string, () => void>();
  if (opts.holdHydration) {
    for (const name of ["account", "wireguard"]) {
      bridge.on(
        `get_${name}_secret`,
        () =>
          new Promise((resolve, reject) => {
            held.set(name, () =>
              secrets.has(name) ? resolve(secrets.get(name)) : reject("No matching entry found in secure storage"),
            );
          }),
      );
    }
  }

  const routes = defaultRoutes();
  const requests = withProvider(bridge, (req): ProviderAnswer | Promise<ProviderAnswer> => {
    const key = `${req.method} ${req.url.pathname.replace(/^\/v3/, "")}`;
    const h = routes[key];
    return h ? h(req) : { status: 404, body: { message: `no route ${key}` } };
  });
  for (const cmd of [
    "update_wireguard_configuration",
    "set_wireguard_configuration",
    "set_wireguard_status",
    "set_kill_switch",
    "set_auto_connect_startup",
    "remove_all_config",
  ]) {
    bridge.on(cmd, () => okResponse);
  }
  bridge.on("ping_service", () => null);
  bridge.on("get_initial_state", () => ({ kill_switch: false, auto_restart: false }));
  bridge.on("plugin:app|version", () => "3.2.0");

  const stores = createStores();
  return {
    ...stores,
    bridge,
    secrets,
    routes,
    requests,
    /** Lets the held secret-store reads answer (all, or the named one). */
    releaseHydration: (name?: "account" | "wireguard") => {
      for (const [n, f] of [...held]) {
        if (name === undefined || n === name) {
          held.delete(n);
          f();
        }
      }
    },
  };
}

export type App = Awaited<ReturnType<typeof startApp>>;

/** Waits until both persisted stores have read the secret store. */
export async function hydrated(app: App): Promise<void> {
  await waitForHydration(app.account.persistence, 60_000);
  await waitForHydration(app.wireguard.persistence, 60_000);
}

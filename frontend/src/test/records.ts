// The test data both test sides use: the stored records, the scripted provider's answers and its
// routes. Unit tests (fake bridge) and the Chromium flows (scripted native side) read them from here.
import type { AccountInformation, WireGuardDefaultConfig } from "../native/types";

export const TOKEN = "tok-abc";
export const PUBLIC_KEY = "UHVibGljS2V5UHVibGljS2V5UHVibGljS2V5UHViMTI=";
export const PRIVATE_KEY = "cHJpdmF0ZWtleXByaXZhdGVrZXlwcml2YXRla2V5MTI=";

/** The service's answer to a tunnel command that went through. */
export const okResponse = { status: true, message: null, heartbeat: false, kill_switch: null };

export function signedInAccount(over: Partial<AccountInformation> = {}): AccountInformation {
  return {
    username: "ada",
    id: "token-1",
    device_name: "laptop",
    bearer_token: TOKEN,
    account_created_at: 1_700_000_000,
    account_expires_at: 1_900_000_000,
    ips: { allocated: 2, available: 3 },
    is_active: true,
    ...over,
  };
}

/** This device's record; no location picked yet. */
export function storedWireGuard(over: Partial<WireGuardDefaultConfig> = {}): WireGuardDefaultConfig {
  return {
    id: "ip-1",
    ipv4_address: "10.8.0.2",
    ipv4_netmask: 32,
    ipv6_address: "fd00::2",
    ipv6_netmask: 128,
    endpoint_port: 51820,
    dns: ["10.8.0.1"],
    keys: { public_key: PUBLIC_KEY, private_key: PRIVATE_KEY },
    ...over,
  };
}

/** The provider's user record of the signed-in account. */
export const apiUser = {
  username: "ada",
  created_at: 1_700_000_000,
  expires_at: 1_900_000_000,
  ips: { allocated: 2, available: 3 },
  is_active: true,
};

/** The provider's answer to a key registration. */
export const assignment = {
  id: "ip-7",
  ipv4_address: "10.0.0.7",
  ipv4_netmask: 32,
  ipv6_address: "fd00::7",
  ipv6_netmask: 128,
  dns: ["10.0.0.1", "fd00::1"],
};

/** The provider's device list with this device and its key, so a start-up refresh keeps it. */
export function thisDevice(record: Pick<WireGuardDefaultConfig, "ipv4_address" | "keys"> = storedWireGuard()) {
  return {
    id: "ip-1",
    device_name: "laptop",
    ipv4_address: record.ipv4_address,
    keys: [{ key: record.keys.public_key }],
  };
}

export const LOCATIONS = [
  { name: "se-sto-1", city: "Stockholm", country: "Sweden", iso: "SE", pool: "se.pool.example", pubkey: "c2VydmVy" },
  { name: "se-got-1", city: "Gothenburg", country: "Sweden", iso: "SE", pool: "se.pool.example", pubkey: "c2VydmVy" },
  { name: "dk-cph-1", city: "Copenhagen", country: "Denmark", iso: "DK", pool: "dk.pool.example", pubkey: "ZGs=" },
  { name: "es-mad-1", city: "Madrid", country: "Spain", iso: "ES", pool: "es.pool.example", pubkey: "ZXM=" },
  { name: "no-osl-1", city: "Norway", country: "Norway", iso: "NO", pool: "no.pool.example", pubkey: "bm8=" },
];

/** What every scripted provider request carries; each side adds its own details. */
export interface ProviderRequestBase {
  method: string;
  url: URL;
  body: unknown;
}

export interface ProviderAnswer {
  status: number;
  /** JSON value of the body; ignored when `raw` is given. */
  body?: unknown;
  raw?: string;
  headers?: [string, string][];
}

/** What the provider does with a request: answers it, fails it with a text, or never answers. */
export type ProviderRoute<R extends ProviderRequestBase = ProviderRequestBase> = (
  req: R,
) => ProviderAnswer | Promise<ProviderAnswer>;

/** Routes by "METHOD /path" (the path without the API version). */
export type Routes<R extends ProviderRequestBase = ProviderRequestBase> = Record<string, ProviderRoute<R>>;

export function defaultRoutes<R extends ProviderRequestBase>(): Routes<R> {
  return {
    "POST /tokens": () => ({ status: 201, body: { data: { id: "token-9", key: TOKEN, device_name: "desk" } } }),
    "GET /users/me": () => ({ status: 200, body: { data: apiUser } }),
    "POST /ips": () => ({ status: 201, body: { data: assignment } }),
    "GET /ips": () => ({ status: 200, body: { data: [thisDevice()] } }),
    "DELETE /ips": () => ({ status: 204 }),
    "GET /locations": () => ({ status: 200, body: { locations: LOCATIONS } }),
    "GET /apps": () => ({
      status: 200,
      body: {
        data: {
          windows: {
            version: "3.2.0",
            url: "https://quolmvpn.com/download",
            name: "QuolmVPN",
            min_os_version: "Windows 10",
          },
          macos: { version: "3.2.0", url: "https://quolmvpn.com/mac", name: "QuolmVPN", min_os_version: "13" },
        },
      },
    }),
  };
}

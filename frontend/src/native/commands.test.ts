import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { flush, installFakeBridge, removeBridge, type FakeBridge } from "../test/fakeBridge";
import { BRIDGE_MISSING, invoke, listen } from "./bridge";
import { http, logoutCleanup, secrets, tunnel } from "./commands";
import { invokeReporting, setReachabilityReporter } from "./reporting";

let bridge: FakeBridge;
let reports: string[];

beforeEach(() => {
  bridge = installFakeBridge();
  reports = [];
  setReachabilityReporter({
    reportSuccess: () => reports.push("success"),
    reportError: () => reports.push("error"),
  });
});
afterEach(() => {
  setReachabilityReporter(undefined);
  removeBridge();
});

const account = {
  username: "u",
  id: null,
  device_name: "d",
  bearer_token: null,
  account_created_at: 0,
  account_expires_at: 0,
  ips: { allocated: 0, available: 0 },
  is_active: true,
};
const wg = {
  id: "1",
  ipv4_address: "a",
  ipv4_netmask: 32,
  ipv6_address: "b",
  ipv6_netmask: 128,
  endpoint_port: 51820,
  dns: [],
  keys: { public_key: "p", private_key: "k" },
};

interface Case {
  name: string;
  call: () => Promise<unknown>;
  cmd: string;
  args?: Record<string, unknown>;
  reports: boolean;
}

const cases: Case[] = [
  { name: "get account", call: () => secrets.getAccount(), cmd: "get_account_secret", reports: false },
  {
    name: "set account",
    call: () => secrets.setAccount(account),
    cmd: "set_account_secret",
    args: { account },
    reports: false,
  },
  { name: "delete account", call: () => secrets.deleteAccount(), cmd: "delete_account_secret", reports: false },
  { name: "get wireguard", call: () => secrets.getWireGuard(), cmd: "get_wireguard_secret", reports: false },
  {
    name: "set wireguard",
    call: () => secrets.setWireGuard(wg),
    cmd: "set_wireguard_secret",
    args: { config: wg },
    reports: false,
  },
  { name: "delete wireguard", call: () => secrets.deleteWireGuard(), cmd: "delete_wireguard_secret", reports: false },
  {
    name: "configuration",
    call: () =>
      tunnel.setConfiguration({
        endpoint: "1.2.3.4:51820",
        addresses: ["10.0.0.2/32"],
        keypair: { public_key: "s", private_key: "k" },
        dns: [],
        location: { name: "n", location: "l" },
      }),
    cmd: "set_wireguard_configuration",
    args: {
      config: {
        endpoint: "1.2.3.4:51820",
        addresses: ["10.0.0.2/32"],
        keypair: { public_key: "s", private_key: "k" },
        dns: [],
        location: { name: "n", location: "l" },
      },
    },
    reports: true,
  },
  {
    name: "optional",
    call: () =>
      tunnel.setOptional({
        dns: ["1.1.1.1"],
        listen_port: null,
        persistent_keepalive: 25,
        mtu: null,
        endpoint_port: null,
        allow_lan: true,
      }),
    cmd: "set_wireguard_optional",
    args: {
      config: {
        dns: ["1.1.1.1"],
        listen_port: null,
        persistent_keepalive: 25,
        mtu: null,
        endpoint_port: null,
        allow_lan: true,
      },
    },
    reports: true,
  },
  {
    name: "key update",
    call: () => tunnel.updateConfiguration({ private_key: "k", ipv4: "10.0.0.2/32", ipv6: "fd00::2/128" }),
    cmd: "update_wireguard_configuration",
    args: { config: { private_key: "k", ipv4: "10.0.0.2/32", ipv6: "fd00::2/128" } },
    reports: true,
  },
  {
    name: "tunnel on",
    call: () => tunnel.setStatus(true),
    cmd: "set_wireguard_status",
    args: { config: { enabled: true } },
    reports: true,
  },
  {
    name: "get configuration",
    call: () => tunnel.getConfiguration(),
    cmd: "get_wireguard_configuration",
    reports: true,
  },
  { name: "get status", call: () => tunnel.getStatus(), cmd: "get_wireguard_status", reports: true },
  {
    name: "kill switch",
    call: () => tunnel.setKillSwitch(false),
    cmd: "set_kill_switch",
    args: { status: false },
    reports: true,
  },
  {
    name: "auto connect",
    call: () => tunnel.setAutoConnectStartup(true),
    cmd: "set_auto_connect_startup",
    args: { status: true },
    reports: true,
  },
  { name: "initial state", call: () => tunnel.getInitialState(), cmd: "get_initial_state", reports: true },
  { name: "remove", call: () => tunnel.removeAllConfig(), cmd: "remove_all_config", reports: true },
  { name: "ping", call: () => tunnel.ping(), cmd: "ping_service", reports: false },
  { name: "stats", call: () => tunnel.getTunnelStats(), cmd: "get_tunnel_stats", reports: false },
  {
    name: "network extension",
    call: () => tunnel.activateNetworkExtension(),
    cmd: "activate_network_extension",
    reports: false,
  },
  { name: "refresh tunnel", call: () => tunnel.refreshTunnelStatus(), cmd: "refresh_tunnel_status", reports: false },
  {
    name: "refresh kill switch",
    call: () => tunnel.refreshKillSwitchStatus(),
    cmd: "refresh_kill_switch_status",
    reports: false,
  },
  {
    name: "resolve",
    call: () => tunnel.resolveHost("pool.example"),
    cmd: "resolve_host",
    args: { host: "pool.example" },
    reports: false,
  },
  { name: "service logs", call: () => tunnel.getServiceLogs(), cmd: "get_service_logs", reports: false },
  { name: "export logs", call: () => tunnel.exportServiceLogs(), cmd: "export_service_logs", reports: false },
  {
    name: "logout",
    call: () => logoutCleanup("t", null),
    cmd: "logout_cleanup",
    args: { token: "t", ip_id: null },
    reports: false,
  },
];

describe("command wrappers", () => {
  it("cover the 25 application commands", () => {
    expect(new Set(cases.map((c) => c.cmd)).size).toBe(25);
  });

  it.each(cases)("$name sends $cmd with its argument keys", async (c) => {
    bridge.on(c.cmd, () => "answer");
    await expect(c.call()).resolves.toBe("answer");
    await flush();
    expect(bridge.calls).toEqual([{ cmd: c.cmd, args: c.args }]);
    expect(reports).toEqual(c.reports ? ["success"] : []);
  });

  it.each(cases)("$name passes a rejection on unchanged", async (c) => {
    const record = { status: false, message: "service down", heartbeat: false, kill_switch: null };
    bridge.on(c.cmd, () => {
      throw record;
    });
    await expect(c.call()).rejects.toEqual(record);
    await flush();
    expect(reports).toEqual(c.reports ? ["error"] : []);
  });
});

describe("page bridge client", () => {
  it("rejects with a plain text when the host injected no bridge", async () => {
    removeBridge();
    await expect(invoke("ping_service")).rejects.toBe(BRIDGE_MISSING);
    await expect(listen("wireguard-info", () => undefined)).rejects.toBe(BRIDGE_MISSING);
  });

  it("keeps the result when the reachability report itself fails", async () => {
    bridge.on("get_initial_state", () => ({ kill_switch: true, auto_restart: null }));
    setReachabilityReporter({
      reportSuccess: () => {
        throw new Error("store gone");
      },
      reportError: () => undefined,
    });
    await expect(invokeReporting("get_initial_state")).resolves.toEqual({
      kill_switch: true,
      auto_restart: null,
    });
    await flush();
  });

  it("decodes a body answered as Base64 and refuses any other form", async () => {
    bridge.on("plugin:http|fetch_read_body", () => Buffer.from("héllo").toString("base64"));
    expect(new TextDecoder().decode(await http.readBody(4))).toBe("héllo");
    bridge.on("plugin:http|fetch_read_body", () => [1, 2]);
    await expect(http.readBody(4)).rejects.toBeInstanceOf(TypeError);
  });
});

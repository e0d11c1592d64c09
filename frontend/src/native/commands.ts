import { bridgePlatform, invoke } from "./bridge";
import { decodeBase64 } from "./base64";
import { invokeReporting } from "./reporting";
import type {
  AccountInformation,
  ClientConfig,
  OptionalConfiguration,
  Response,
  ResponseHead,
  TunnelStats,
  UpdateConfigPrivateKeyRequest,
  WireGuardConfiguration,
  WireGuardConfigurationResponse,
  WireGuardDefaultConfig,
  WireGuardInitialState,
} from "./types";

// Secret store: plain calls, no reachability reporting.
export const secrets = {
  getAccount: () => invoke<AccountInformation>("get_account_secret"),
  setAccount: (account: AccountInformation) => invoke<boolean>("set_account_secret", { account }),
  deleteAccount: () => invoke<boolean>("delete_account_secret"),
  getWireGuard: () => invoke<WireGuardDefaultConfig>("get_wireguard_secret"),
  setWireGuard: (config: WireGuardDefaultConfig) => invoke<boolean>("set_wireguard_secret", { config }),
  deleteWireGuard: () => invoke<boolean>("delete_wireguard_secret"),
};

// Tunnel commands. The reporting ones also tell the reachability store about the outcome.
export const tunnel = {
  setConfiguration: (config: WireGuardConfiguration) =>
    invokeReporting<Response>("set_wireguard_configuration", { config }),
  setOptional: (config: OptionalConfiguration) => invokeReporting<Response>("set_wireguard_optional", { config }),
  updateConfiguration: (config: UpdateConfigPrivateKeyRequest) =>
    invokeReporting<Response>("update_wireguard_configuration", { config }),
  setStatus: (enabled: boolean) => invokeReporting<Response>("set_wireguard_status", { config: { enabled } }),
  getConfiguration: () => invokeReporting<WireGuardConfigurationResponse>("get_wireguard_configuration"),
  getStatus: () => invokeReporting<Response>("get_wireguard_status"),
  setKillSwitch: (status: boolean) => invokeReporting<Response>("set_kill_switch", { status }),
  setAutoConnectStartup: (status: boolean) => invokeReporting<Response>("set_auto_connect_startup", { status }),
  getInitialState: () => invokeReporting<WireGuardInitialState>("get_initial_state"),
  removeAllConfig: () => invokeReporting<Response>("remove_all_config"),
  ping: () => invoke<null>("ping_service"),
  getTunnelStats: () => invoke<TunnelStats>("get_tunnel_stats"),
  activateNetworkExtension: () => invoke<Response>("activate_network_extension"),
  refreshTunnelStatus: () => invoke<null>("refresh_tunnel_status"),
  refreshKillSwitchStatus: () => invoke<null>("refresh_kill_switch_status"),
  resolveHost: (host: string) => invoke<string>("resolve_host", { host }),
  getServiceLogs: () => invoke<string[]>("get_service_logs"),
  exportServiceLogs: () => invoke<string>("export_service_logs"),
};

/** Starts the native sign-out clean-up; answers at once. */
export function logoutCleanup(token: string, ipId: string | null): Promise<null> {
  return invoke<null>("logout_cleanup", { token, ip_id: ipId });
}

// HTTP bridge plugin.
export const http = {
  fetch: (clientConfig: ClientConfig) => invoke<number>("plugin:http|fetch", { clientConfig }),
  send: (rid: number) => invoke<ResponseHead>("plugin:http|fetch_send", { rid }),
  /** The body's bytes (they cross the bridge as Base64 text). */
  readBody: async (rid: number): Promise<Uint8Array> =>
    decodeBytes(await invoke<unknown>("plugin:http|fetch_read_body", { rid })),
  cancel: (rid: number) => invoke<null>("plugin:http|fetch_cancel", { rid }),
};

// The page's resource table (bridge requests, file readers).
export const resources = {
  /** Drops one entry, whatever its type. */
  close: (rid: number) => invoke<null>("plugin:resources|close", { rid }),
};

function decodeBytes(answer: unknown): Uint8Array {
  if (typeof answer !== "string") throw new TypeError("body is not Base64 text");
  return decodeBase64(answer);
}

// Other plugins.
export const app = {
  version: () => invoke<string>("plugin:app|version"),
};

export const opener = {
  openUrl: (url: string) => invoke<null>("plugin:opener|open_url", { url }),
  /** Shows the file selected in the system's file manager. */
  revealItemInDir: (path: string) => invoke<null>("plugin:opener|reveal_item_in_dir", { path }),
};

export const clipboard = {
  writeText: (text: string) => invoke<null>("plugin:clipboard-manager|write_text", { text }),
};

export const files = {
  appLogDir: () => invoke<string>("plugin:path|resolve_directory", { directory: "AppLog" }),
  /** Every line of a text file, read to its end. */
  async readTextLines(path: string): Promise<string[]> {
    const rid = await invoke<number>("plugin:fs|read_text_file_lines", { path });
    const out: string[] = [];
    try {
      for (;;) {
        const chunk = await invoke<{ lines: string[]; done: boolean }>("plugin:fs|read_text_file_lines_next", { rid });
        out.push(...chunk.lines);
        // The reader leaves the table by itself once it is done.
        if (chunk.done) return out;
      }
    } catch (e) {
      resources.close(rid).catch(() => undefined);
      throw e;
    }
  },
};

export function getPlatform(): string {
  return bridgePlatform();
}

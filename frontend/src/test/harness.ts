import { createStores } from "../stores";
import { waitForHydration } from "../stores/persist";
import type { AccountInformation, WireGuardDefaultConfig } from "../native/types";
import { defaultRoutes, okResponse } from "./records";
import {
  installFakeBridge,
  withProvider,
  withSecretStore,
  type ProviderAnswer,
  type ProviderRequest,
} from "./fakeBridge";

export * from "./records";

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

  const held = new Map<string, (failure?: string) => void>();
  if (opts.holdHydration) {
    for (const name of ["account", "wireguard"]) {
      bridge.on(
        `get_${name}_secret`,
        () =>
          new Promise((resolve, reject) => {
            held.set(name, (failure?: string) => {
              if (failure !== undefined) reject(failure);
              else if (secrets.has(name)) resolve(secrets.get(name));
              else reject("No matching entry found in secure storage");
            });
          }),
      );
    }
  }

  const routes = defaultRoutes<ProviderRequest>();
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
    /** Lets the held secret-store reads answer (all, or the named one), or fail with `failure`. */
    releaseHydration: (name?: "account" | "wireguard", failure?: string) => {
      for (const [n, f] of [...held]) {
        if (name === undefined || n === name) {
          held.delete(n);
          f(failure);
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

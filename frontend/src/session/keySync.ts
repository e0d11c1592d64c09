import type { ProviderApiClient } from "../api/client";
import type { ApiDevice } from "../api/records";
import { errorText } from "../lib/errors";
import { tunnel } from "../native/commands";
import { log } from "../native/log";
import { toast } from "../lib/toast";
import type { AccountInformation } from "../native/types";
import { waitForHydration } from "../stores/persist";
import type { WireGuardStore } from "../stores/wireguard";
import { provisionKeptKeys } from "./provision";

export const HYDRATION_WAIT_MS = 5_000;

/** What key synchronisation works with. */
export interface KeyDeps {
  api: Pick<ProviderApiClient, "fetchDevices" | "registerDeviceKey" | "deleteDevices">;
  wireguard: WireGuardStore;
}

export interface KeySyncContext {
  /** False once the session the run started in has ended (sign-out, another sign-in). */
  isCurrent: () => boolean;
  setDeviceName: (name: string) => void;
}

export function isAtDeviceLimit(account: AccountInformation): boolean {
  return account.ips.available === 0;
}

/** Provisions a fresh key pair and tells the tunnel service about it. */
export async function rotateDeviceKey(deps: KeyDeps, token: string, isCurrent: () => boolean): Promise<void> {
  try {
    await provisionKeptKeys(deps, token, isCurrent);
  } catch (e) {
    if (Array.isArray(e)) toast.error(errorText(e));
    throw e;
  }
  const record = deps.wireguard.get();
  if (!record || !isCurrent()) return;
  await tunnel.updateConfiguration({
    private_key: record.keys.private_key,
    ipv4: `${record.ipv4_address}/${record.ipv4_netmask}`,
    ipv6: `${record.ipv6_address}/${record.ipv6_netmask}`,
  });
}

/** Keeps the local WireGuard record in step with the provider's device list. */
export async function updateLocalKeys(deps: KeyDeps, account: AccountInformation, ctx: KeySyncContext): Promise<void> {
  const { wireguard } = deps;
  log.trace("Checking local keys to backend");
  await waitForHydration(wireguard.persistence, HYDRATION_WAIT_MS);
  let localKey = wireguard.get()?.keys.public_key;
  const token = account.bearer_token;
  if (!account.is_active || !token || !ctx.isCurrent()) return;
  const atLimit = isAtDeviceLimit(account);

  if (!localKey && !atLimit) {
    // A record not read yet, or not readable now, may be stored all the same: a device
    // registered over it would leave the stored one behind at the provider.
    try {
      await wireguard.persistence.readAgain();
    } catch (e) {
      log.error(`updateLocalKeys: the stored configuration could not be read, nothing provisioned: ${errorText(e)}`);
      return;
    }
    if (!ctx.isCurrent()) return;
    localKey = wireguard.get()?.keys.public_key;
  }

  if (!localKey) {
    if (atLimit) {
      log.trace("updateLocalKeys: no local config but at device limit");
      return;
    }
    log.trace("updateLocalKeys: no local config, provisioning");
    await rotateDeviceKey(deps, token, ctx.isCurrent);
    return;
  }

  let devices: ApiDevice[];
  try {
    devices = (await deps.api.fetchDevices()).data.data;
  } catch (e) {
    log.error(`updateLocalKeys: IP list fetch failed, keeping config: ${errorText(e)}`);
    return;
  }
  // The record may have changed or gone while the list was on its way.
  if (!ctx.isCurrent() || wireguard.get()?.keys.public_key !== localKey) return;

  const mine = devices.find((d) => d.keys.some((k) => k.key === localKey));
  if (mine) {
    if (mine.device_name) ctx.setDeviceName(mine.device_name);
    return;
  }
  if (atLimit) {
    log.trace("updateLocalKeys: key gone + at device limit; clearing local config");
    wireguard.reset();
    return;
  }
  log.trace("updateLocalKeys: key gone; rotating to a fresh keypair");
  await rotateDeviceKey(deps, token, ctx.isCurrent);
}

import { listen, type Unlisten } from "../native/bridge";
import { toast } from "../lib/toast";
import type { Stores } from "../stores";

export const VPN_OPERATION_FAILED = "VPN operation failed";

type EventStores = Pick<Stores, "connectionStatus" | "serviceConnection">;

export function onWireguardInfo(stores: EventStores, payload: unknown): void {
  const status = (payload as { status?: unknown } | null)?.status;
  if (typeof status !== "boolean") {
    console.warn("wireguard-info: malformed payload", payload);
    return;
  }
  stores.connectionStatus.settle(status);
}

export function onWireguardError(stores: EventStores, payload: unknown): void {
  stores.connectionStatus.fail();
  const message = (payload as { message?: unknown } | null)?.message;
  toast.error(typeof message === "string" && message !== "" ? message : VPN_OPERATION_FAILED);
}

export function onServiceReachable(stores: EventStores, payload: unknown): void {
  if (payload === true) stores.serviceConnection.reportSuccess();
  else if (payload === false) stores.serviceConnection.reportError();
  else console.warn("service-reachable: malformed payload", payload);
}

/**
 * Registers the tunnel-state listeners, each registration awaited before the next. A failed
 * registration stops the rest; the returned function removes what was registered.
 */
export async function subscribeTunnelEvents(stores: EventStores): Promise<Unlisten & { complete: boolean }> {
  const registered: Unlisten[] = [];
  const unlistenAll = Object.assign(
    () => {
      for (const u of registered.splice(0)) u();
    },
    { complete: false },
  );
  try {
    registered.push(await listen("wireguard-info", (p) => onWireguardInfo(stores, p)));
    registered.push(await listen("wireguard-error", (p) => onWireguardError(stores, p)));
    registered.push(await listen("service-reachable", (p) => onServiceReachable(stores, p)));
    unlistenAll.complete = true;
  } catch (e) {
    console.error("event subscription failed:", e);
  }
  return unlistenAll;
}

export function subscribeKillSwitchStatus(stores: Pick<Stores, "serviceState">): Promise<Unlisten> {
  return listen("kill-switch-status", (p) => stores.serviceState.onKillSwitchStatus(p));
}

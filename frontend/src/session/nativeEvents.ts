import { listen, type Unlisten } from "../native/bridge";
import { toast } from "../lib/toast";
import { connectionStatus } from "../stores/connectionStatus";
import { serviceConnection } from "../stores/serviceConnection";
import { serviceState } from "../stores/serviceState";

export const VPN_OPERATION_FAILED = "VPN operation failed";

export function onWireguardInfo(payload: unknown): void {
  const status = (payload as { status?: unknown } | null)?.status;
  if (typeof status !== "boolean") {
    console.warn("wireguard-info: malformed payload", payload);
    return;
  }
  connectionStatus.settle(status);
}

export function onWireguardError(payload: unknown): void {
  connectionStatus.fail();
  const message = (payload as { message?: unknown } | null)?.message;
  toast.error(typeof message === "string" && message !== "" ? message : VPN_OPERATION_FAILED);
}

export function onServiceReachable(payload: unknown): void {
  if (payload === true) serviceConnection.reportSuccess();
  else if (payload === false) serviceConnection.reportError();
  else console.warn("service-reachable: malformed payload", payload);
}

/**
 * Registers the tunnel-state listeners, each registration awaited before the next. A failed
 * registration stops the rest; the returned function removes what was registered.
 */
export async function subscribeTunnelEvents(): Promise<Unlisten> {
  const registered: Unlisten[] = [];
  const unlistenAll = () => {
    for (const u of registered.splice(0)) u();
  };
  try {
    registered.push(await listen("wireguard-info", onWireguardInfo));
    registered.push(await listen("wireguard-error", onWireguardError));
    registered.push(await listen("service-reachable", onServiceReachable));
  } catch (e) {
    console.error("event subscription failed:", e);
  }
  return unlistenAll;
}

export function subscribeKillSwitchStatus(): Promise<Unlisten> {
  return listen("kill-switch-status", serviceState.onKillSwitchStatus);
}

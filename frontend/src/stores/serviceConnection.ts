import { createStore } from "zustand/vanilla";
import { useStore } from "zustand";
import { errorText } from "../lib/errors";
import { tunnel } from "../native/commands";
import { log } from "../native/log";
import { setReachabilityReporter } from "../native/reporting";

export const UNREACHABLE_AFTER_MS = 30_000;

export type ServiceStatus = "connecting" | "connected" | "unreachable";

export interface ServiceConnectionState {
  status: ServiceStatus;
  checking: boolean;
  degraded: boolean;
}

export const serviceConnectionStore = createStore<ServiceConnectionState>(() => ({
  status: "connecting",
  checking: false,
  degraded: false,
}));

// Time of the first failure since the last success; 0 when there is none.
let firstFailureAt = 0;

function reportError(): void {
  const now = Date.now();
  if (firstFailureAt === 0) firstFailureAt = now;
  const s = serviceConnectionStore.getState();
  if (s.status === "unreachable") return;
  if (now - firstFailureAt >= UNREACHABLE_AFTER_MS) {
    serviceConnectionStore.setState({ status: "unreachable", degraded: false });
  } else if (!s.degraded) {
    serviceConnectionStore.setState({ degraded: true });
  }
}

function reportSuccess(): void {
  firstFailureAt = 0;
  const s = serviceConnectionStore.getState();
  if (s.status !== "connected" || s.degraded) {
    serviceConnectionStore.setState({ status: "connected", degraded: false });
  }
}

async function check(): Promise<void> {
  if (serviceConnectionStore.getState().checking) return;
  serviceConnectionStore.setState({ checking: true });
  try {
    await tunnel.ping();
    reportSuccess();
  } catch (e) {
    log.warn(`ServiceConnection: reachability check failed: ${errorText(e)}`);
    reportError();
  } finally {
    serviceConnectionStore.setState({ checking: false });
  }
}

export const serviceConnection = {
  check,
  reportError,
  reportSuccess,
  startMonitor(): () => void {
    void check();
    return () => undefined;
  },
};

setReachabilityReporter(serviceConnection);

export function useServiceConnection<T>(selector: (s: ServiceConnectionState) => T): T {
  return useStore(serviceConnectionStore, selector);
}

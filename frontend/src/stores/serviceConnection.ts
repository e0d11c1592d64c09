import { createStore } from "zustand/vanilla";
import { errorText } from "../lib/errors";
import { tunnel } from "../native/commands";
import { log } from "../native/log";

export const UNREACHABLE_AFTER_MS = 30_000;

export type ServiceStatus = "connecting" | "connected" | "unreachable";

export interface ServiceConnectionState {
  status: ServiceStatus;
  checking: boolean;
  degraded: boolean;
}

/** Reachability of the tunnel service, from success and failure reports. */
export function createServiceConnectionStore() {
  const store = createStore<ServiceConnectionState>()(() => ({
    status: "connecting",
    checking: false,
    degraded: false,
  }));

  // Time of the first failure since the last success; 0 when there is none.
  let firstFailureAt = 0;

  function reportError(): void {
    const now = Date.now();
    if (firstFailureAt === 0) firstFailureAt = now;
    const s = store.getState();
    if (s.status === "unreachable") return;
    if (now - firstFailureAt >= UNREACHABLE_AFTER_MS) {
      store.setState({ status: "unreachable", degraded: false });
    } else if (!s.degraded) {
      store.setState({ degraded: true });
    }
  }

  function reportSuccess(): void {
    firstFailureAt = 0;
    const s = store.getState();
    if (s.status !== "connected" || s.degraded) {
      store.setState({ status: "connected", degraded: false });
    }
  }

  async function check(): Promise<void> {
    if (store.getState().checking) return;
    store.setState({ checking: true });
    try {
      await tunnel.ping();
      reportSuccess();
    } catch (e) {
      log.warn(`ServiceConnection: reachability check failed: ${errorText(e)}`);
      reportError();
    } finally {
      store.setState({ checking: false });
    }
  }

  return {
    store,
    check,
    reportError,
    reportSuccess,
    /** One check; there is no periodic polling, so the stop function has nothing to stop. */
    startMonitor(): () => void {
      void check();
      return () => undefined;
    },
  };
}

export type ServiceConnectionStore = ReturnType<typeof createServiceConnectionStore>;

import { createStore } from "zustand/vanilla";
import { useStore } from "zustand";

export const SWITCH_TIMEOUT_MS = 25_000;

export interface ConnectionStatusState {
  status: boolean;
  loading: boolean;
}

export const connectionStatusStore = createStore<ConnectionStatusState>(() => ({
  status: false,
  loading: false,
}));

let timer: ReturnType<typeof setTimeout> | undefined;
let pendingTarget: boolean | undefined;
let previousStatus: boolean | undefined;

function clearTimer(): void {
  if (timer !== undefined) clearTimeout(timer);
  timer = undefined;
}

function beginLoading(target: boolean): void {
  pendingTarget = target;
  previousStatus = connectionStatusStore.getState().status;
  clearTimer();
  timer = setTimeout(() => {
    timer = undefined;
    pendingTarget = undefined;
    previousStatus = undefined;
    // The optimistic value stays: nothing said otherwise in time.
    connectionStatusStore.setState({ loading: false });
  }, SWITCH_TIMEOUT_MS);
  connectionStatusStore.setState({ status: target, loading: true });
}

function settle(status: boolean): void {
  const { loading } = connectionStatusStore.getState();
  if (loading && (pendingTarget === undefined || pendingTarget === status)) {
    clearTimer();
    pendingTarget = undefined;
    previousStatus = undefined;
    connectionStatusStore.setState({ status, loading: false });
    return;
  }
  connectionStatusStore.setState({ status });
}

function fail(): void {
  clearTimer();
  pendingTarget = undefined;
  const restore = previousStatus;
  previousStatus = undefined;
  connectionStatusStore.setState(
    restore === undefined ? { loading: false } : { status: restore, loading: false },
  );
}

function setLoading(value: boolean): void {
  if (!value) {
    clearTimer();
    pendingTarget = undefined;
    previousStatus = undefined;
  }
  connectionStatusStore.setState({ loading: value });
}

export const connectionStatus = { beginLoading, settle, fail, setLoading };

export function useConnectionStatus() {
  const info = useStore(connectionStatusStore);
  return {
    info,
    set_loading_wireguard: setLoading,
    begin_wireguard_loading: beginLoading,
  };
}

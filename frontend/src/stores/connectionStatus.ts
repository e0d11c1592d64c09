import { createStore } from "zustand/vanilla";

export const SWITCH_TIMEOUT_MS = 25_000;

export interface ConnectionStatusState {
  status: boolean;
  loading: boolean;
}

/** The tunnel switch as shown: optimistic changes settled by the native events. */
export function createConnectionStatusStore() {
  const store = createStore<ConnectionStatusState>()(() => ({ status: false, loading: false }));

  let timer: ReturnType<typeof setTimeout> | undefined;
  let pendingTarget: boolean | undefined;
  let previousStatus: boolean | undefined;

  function clearTimer(): void {
    if (timer !== undefined) clearTimeout(timer);
    timer = undefined;
  }

  function beginLoading(target: boolean): void {
    pendingTarget = target;
    previousStatus = store.getState().status;
    clearTimer();
    timer = setTimeout(() => {
      timer = undefined;
      pendingTarget = undefined;
      previousStatus = undefined;
      // The optimistic value stays: nothing said otherwise in time.
      store.setState({ loading: false });
    }, SWITCH_TIMEOUT_MS);
    store.setState({ status: target, loading: true });
  }

  function settle(status: boolean): void {
    const { loading } = store.getState();
    if (loading && (pendingTarget === undefined || pendingTarget === status)) {
      clearTimer();
      pendingTarget = undefined;
      previousStatus = undefined;
      store.setState({ status, loading: false });
      return;
    }
    store.setState({ status });
  }

  function fail(): void {
    clearTimer();
    pendingTarget = undefined;
    const restore = previousStatus;
    previousStatus = undefined;
    store.setState(restore === undefined ? { loading: false } : { status: restore, loading: false });
  }

  function setLoading(value: boolean): void {
    if (!value) {
      clearTimer();
      pendingTarget = undefined;
      previousStatus = undefined;
    }
    store.setState({ loading: value });
  }

  return { store, beginLoading, settle, fail, setLoading };
}

export type ConnectionStatusStore = ReturnType<typeof createConnectionStatusStore>;

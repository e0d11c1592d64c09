import { createStore } from "zustand/vanilla";
import { useStore } from "zustand";
import { errorText } from "../lib/errors";
import { tunnel } from "../native/commands";
import { log } from "../native/log";

export interface ServiceStateState {
  state: { kill_switch: boolean; auto_restart: boolean | null };
  loading_state: { kill_switch: boolean; auto_restart: boolean };
}

export const serviceStateStore = createStore<ServiceStateState>(() => ({
  state: { kill_switch: false, auto_restart: false },
  loading_state: { kill_switch: false, auto_restart: false },
}));

const get = () => serviceStateStore.getState();

async function fetchLatest(): Promise<void> {
  // Written whole at the end, as the record looked when the read began.
  const r: ServiceStateState = {
    state: { ...get().state },
    loading_state: { kill_switch: true, auto_restart: true },
  };
  serviceStateStore.setState({ state: r.state, loading_state: { ...r.loading_state } });
  try {
    const reply = await tunnel.getInitialState();
    if (typeof reply?.kill_switch !== "boolean") throw new TypeError("malformed initial state");
    r.state = {
      kill_switch: reply.kill_switch,
      auto_restart: typeof reply.auto_restart === "boolean" ? reply.auto_restart : null,
    };
    serviceStateStore.setState({ state: r.state, loading_state: { ...r.loading_state } });
  } catch (e) {
    console.warn("ServiceState:", e);
    log.warn(`ServiceState: ${errorText(e)}`);
  } finally {
    r.loading_state = { kill_switch: false, auto_restart: false };
    serviceStateStore.setState({ state: r.state, loading_state: r.loading_state });
  }
}

function setKillSwitchState(value: boolean): void {
  serviceStateStore.setState({ state: { ...get().state, kill_switch: value } });
}

function setLoading(key: "kill_switch" | "auto_restart", value: boolean) {
  return { loading_state: { ...get().loading_state, [key]: value } };
}

async function setKillSwitch(value: boolean): Promise<void> {
  serviceStateStore.setState({
    state: { ...get().state, kill_switch: value },
    ...setLoading("kill_switch", true),
  });
  try {
    const reply = await tunnel.setKillSwitch(value);
    const status = typeof reply?.status === "boolean" ? reply.status : value;
    serviceStateStore.setState({
      state: { ...get().state, kill_switch: status },
      ...setLoading("kill_switch", false),
    });
  } catch (e) {
    console.error("set_kill_switch error:", e);
    serviceStateStore.setState({
      state: { ...get().state, kill_switch: !value },
      ...setLoading("kill_switch", false),
    });
  }
}

async function setAutoRestart(value: boolean): Promise<void> {
  serviceStateStore.setState(setLoading("auto_restart", true));
  try {
    const reply = await tunnel.setAutoConnectStartup(value);
    if (typeof reply?.status !== "boolean") throw new TypeError("malformed reply");
    serviceStateStore.setState({
      state: { ...get().state, auto_restart: reply.status },
      ...setLoading("auto_restart", false),
    });
  } catch (e) {
    console.error("set_auto_restart error:", e);
    serviceStateStore.setState(setLoading("auto_restart", false));
  }
}

/** A "kill-switch-status" report; dropped while a read or change of the switch is in flight. */
function onKillSwitchStatus(payload: unknown): void {
  if (typeof payload !== "boolean") return;
  if (get().loading_state.kill_switch) return;
  setKillSwitchState(payload);
}

export const serviceState = {
  fetch_latest: fetchLatest,
  setKillSwitchState,
  set_kill_switch: setKillSwitch,
  set_auto_restart: setAutoRestart,
  onKillSwitchStatus,
};

export function useServiceState<T>(selector: (s: ServiceStateState) => T): T {
  return useStore(serviceStateStore, selector);
}

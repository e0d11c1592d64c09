import { createStore } from "zustand/vanilla";
import { errorText } from "../lib/errors";
import { log } from "../native/log";
import type { tunnel as nativeTunnel } from "../native/commands";

export interface ServiceStateState {
  state: { kill_switch: boolean; auto_restart: boolean | null };
  loading_state: { kill_switch: boolean; auto_restart: boolean };
}

/** The service commands the store calls (all report reachability). */
export type ServiceStateTunnel = Pick<
  typeof nativeTunnel,
  "getInitialState" | "setKillSwitch" | "setAutoConnectStartup"
>;

/**
 * The interface's copy of the two switches the tunnel service owns. Operations never fail
 * towards their caller; a failure ends inside the operation.
 */
export function createServiceStateStore(deps: { tunnel: ServiceStateTunnel }) {
  const { tunnel } = deps;
  const store = createStore<ServiceStateState>(() => ({
    state: { kill_switch: false, auto_restart: false },
    loading_state: { kill_switch: false, auto_restart: false },
  }));
  const get = () => store.getState();

  async function fetch_latest(): Promise<void> {
    // Written whole at the end, as the record looked when the read began.
    const r: ServiceStateState = {
      state: { ...get().state },
      loading_state: { kill_switch: true, auto_restart: true },
    };
    store.setState({ state: r.state, loading_state: { ...r.loading_state } });
    try {
      const reply = await tunnel.getInitialState();
      if (typeof reply?.kill_switch !== "boolean") throw new TypeError("malformed initial state");
      r.state = {
        kill_switch: reply.kill_switch,
        auto_restart: typeof reply.auto_restart === "boolean" ? reply.auto_restart : null,
      };
      store.setState({ state: r.state, loading_state: { ...r.loading_state } });
    } catch (e) {
      console.warn("ServiceState:", e);
      log.warn(`ServiceState: ${errorText(e)}`);
    } finally {
      r.loading_state = { kill_switch: false, auto_restart: false };
      store.setState({ state: r.state, loading_state: r.loading_state });
    }
  }

  function setKillSwitchState(value: boolean): void {
    store.setState({ state: { ...get().state, kill_switch: value } });
  }

  const loading = (key: "kill_switch" | "auto_restart", value: boolean) => ({
    loading_state: { ...get().loading_state, [key]: value },
  });

  async function set_kill_switch(value: boolean): Promise<void> {
    store.setState({ state: { ...get().state, kill_switch: value }, ...loading("kill_switch", true) });
    try {
      const reply = await tunnel.setKillSwitch(value);
      const status = typeof reply?.status === "boolean" ? reply.status : value;
      store.setState({ state: { ...get().state, kill_switch: status }, ...loading("kill_switch", false) });
    } catch (e) {
      console.error("set_kill_switch error:", e);
      store.setState({ state: { ...get().state, kill_switch: !value }, ...loading("kill_switch", false) });
    }
  }

  async function set_auto_restart(value: boolean): Promise<void> {
    store.setState(loading("auto_restart", true));
    try {
      const reply = await tunnel.setAutoConnectStartup(value);
      if (typeof reply?.status !== "boolean") throw new TypeError("malformed reply");
      store.setState({ state: { ...get().state, auto_restart: reply.status }, ...loading("auto_restart", false) });
    } catch (e) {
      console.error("set_auto_restart error:", e);
      store.setState(loading("auto_restart", false));
    }
  }

  /** A "kill-switch-status" report; dropped while a read or change of the switch is in flight. */
  function onKillSwitchStatus(payload: unknown): void {
    if (typeof payload !== "boolean") return;
    if (get().loading_state.kill_switch) return;
    setKillSwitchState(payload);
  }

  return { store, fetch_latest, setKillSwitchState, set_kill_switch, set_auto_restart, onKillSwitchStatus };
}

export type ServiceStateStore = ReturnType<typeof createServiceStateStore>;

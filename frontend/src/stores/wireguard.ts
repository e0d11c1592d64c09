import { createStore } from "zustand/vanilla";
import type { SelectedLocation, WireGuardDefaultConfig } from "../native/types";
import { persistRecord } from "./persist";
import { wireguardSecretStorage } from "./secretStorage";

export interface WireGuardState {
  state: WireGuardDefaultConfig | undefined;
}

const REQUIRED: (keyof WireGuardDefaultConfig)[] = [
  "id",
  "ipv4_address",
  "ipv4_netmask",
  "ipv6_address",
  "ipv6_netmask",
  "endpoint_port",
  "dns",
  "keys",
];

/** The device's WireGuard record; starts reading the secret store at once. */
export function createWireGuardStore() {
  const store = createStore<WireGuardState>()(() => ({ state: undefined }));
  const persistence = persistRecord(store, wireguardSecretStorage);

  return {
    store,
    persistence,
    get: (): WireGuardDefaultConfig | undefined => store.getState().state,

    /** Lays the given fields over the record; with nothing, drops the record (nothing written). */
    setConfig(fields?: Partial<WireGuardDefaultConfig>): void {
      if (fields === undefined) {
        store.setState({ state: undefined });
        return;
      }
      const next = { ...store.getState().state, ...fields } as WireGuardDefaultConfig;
      const missing = REQUIRED.filter((k) => next[k] === undefined || next[k] === null);
      if (missing.length > 0) {
        // A partial record would be refused by the secret store and leave the two out of step.
        throw new TypeError(`incomplete WireGuard record: ${missing.join(", ")}`);
      }
      store.setState({ state: next });
    },

    setSelectedLocation(location: SelectedLocation): void {
      const current = store.getState().state;
      if (!current) return;
      store.setState({
        state: { ...current, selected_location: { country: location.country, city: location.city } },
      });
    },

    /** Drops the record at once; settles when the store holds none, or rejects with its text. */
    reset(): Promise<void> {
      store.setState({ state: undefined });
      return persistence.clearStorage();
    },
  };
}

export type WireGuardStore = ReturnType<typeof createWireGuardStore>;

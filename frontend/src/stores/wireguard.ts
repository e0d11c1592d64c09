import { createStore } from "zustand/vanilla";
import { useStore } from "zustand";
import type { SelectedLocation, WireGuardDefaultConfig } from "../native/types";
import { persistRecord } from "./persist";
import { wireguardSecretStorage } from "./secretStorage";

export interface WireGuardState {
  state: WireGuardDefaultConfig | undefined;
}

export const wireguardStore = createStore<WireGuardState>(() => ({ state: undefined }));

export const wireguardPersistence = persistRecord(wireguardStore, wireguardSecretStorage);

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

export const wireguard = {
  get: (): WireGuardDefaultConfig | undefined => wireguardStore.getState().state,

  /** Lays the given fields over the record; with nothing, drops the record (nothing written). */
  setConfig(fields?: Partial<WireGuardDefaultConfig>): void {
    if (fields === undefined) {
      wireguardStore.setState({ state: undefined });
      return;
    }
    const next = { ...wireguardStore.getState().state, ...fields } as WireGuardDefaultConfig;
    const missing = REQUIRED.filter((k) => next[k] === undefined || next[k] === null);
    if (missing.length > 0) {
      // A partial record would be refused by the secret store and leave the two out of step.
      throw new TypeError(`incomplete WireGuard record: ${missing.join(", ")}`);
    }
    wireguardStore.setState({ state: next });
  },

  setSelectedLocation(location: SelectedLocation): void {
    const current = wireguardStore.getState().state;
    if (!current) return;
    wireguardStore.setState({
      state: { ...current, selected_location: { country: location.country, city: location.city } },
    });
  },

  reset(): void {
    wireguardStore.setState({ state: undefined });
    wireguardPersistence.clearStorage();
  },
};

export function useWireGuard<T>(selector: (s: WireGuardState) => T): T {
  return useStore(wireguardStore, selector);
}

import { createStore } from "zustand/vanilla";
import { errorText } from "../../../lib/errors";
import type { TunnelStats } from "../../../native/types";
import { CONNECTION_REFRESH_MS } from "./texts";

export const READ_FAILED = "Couldn't read connection info.";

export interface ConnectionInfoState {
  open: boolean;
  stats: TunnelStats | undefined;
  error: string | undefined;
}

export interface ConnectionInfoDeps {
  getTunnelStats: () => Promise<TunnelStats>;
  logError: (message: string) => void;
}

/**
 * The connection sheet's figures. A timer, running while the menu screen exists, reads them every
 * two seconds while the sheet is open; answers that arrive after a close are dropped, so a later
 * opening never shows an older tunnel's figures.
 */
export function createConnectionInfoModel(deps: ConnectionInfoDeps) {
  const store = createStore<ConnectionInfoState>(() => ({ open: false, stats: undefined, error: undefined }));
  let active = false;
  // Counts openings: an answer to a read of an earlier opening is as stale as one after a close.
  let opening = 0;

  async function read(): Promise<void> {
    const mine = opening;
    const current = () => active && mine === opening;
    try {
      const stats = await deps.getTunnelStats();
      if (!current()) return;
      store.setState({ stats, error: undefined });
    } catch (e) {
      if (!current()) return;
      deps.logError(`ConnectionInfoModal: getTunnelStats failed: ${errorText(e)}`);
      store.setState({ error: READ_FAILED });
    }
  }

  return {
    store,
    /** Starts the refresh timer; the returned function stops it (the menu screen goes). */
    start(): () => void {
      const timer = setInterval(() => {
        if (active) void read();
      }, CONNECTION_REFRESH_MS);
      return () => clearInterval(timer);
    },
    open(): void {
      active = true;
      opening++;
      store.setState({ open: true });
      void read();
    },
    /** The tunnel switch changed: read at once while open. */
    onTunnelStatusChange(): void {
      if (active) void read();
    },
    close(): void {
      active = false;
      store.setState({ open: false, stats: undefined, error: undefined });
    },
  };
}

export type ConnectionInfoModel = ReturnType<typeof createConnectionInfoModel>;

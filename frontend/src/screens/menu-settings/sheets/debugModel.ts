import { createStore } from "zustand/vanilla";
import { errorText } from "../../../lib/errors";
import { APP_LOG_FILE, LOG_LINES } from "./texts";

export type LogSource = "App" | "Service";

export interface DebugState {
  source: LogSource;
  appLines: string[];
  appLoading: boolean;
  serviceLines: string[];
  serviceLoading: boolean;
  exporting: boolean;
  errorLines: string[] | undefined;
}

export interface DebugDeps {
  appLogDir: () => Promise<string>;
  readTextLines: (path: string) => Promise<string[]>;
  getServiceLogs: () => Promise<string[]>;
  exportServiceLogs: () => Promise<string>;
  reveal: (path: string) => Promise<unknown>;
  logError: (message: string) => void;
  /** Shows the progress text while the work runs, then the success or failure text. */
  progressToast: (work: Promise<unknown>, texts: { loading: string; success: string; error: string }) => void;
}

export const MISSING_APP_LOG = "QuolmVPN.log: No such file or directory";

interface Token {
  cancelled: boolean;
}

/**
 * The debug sheet's two log views. Every opening and every close retires the load token, so a
 * load still running when the sheet closes finishes unseen.
 */
export function createDebugModel(deps: DebugDeps) {
  const store = createStore<DebugState>(() => ({
    source: "App",
    appLines: [],
    appLoading: true,
    serviceLines: [],
    serviceLoading: false,
    exporting: false,
    errorLines: undefined,
  }));
  let token: Token = { cancelled: false };
  const logPath = async () => `${await deps.appLogDir()}/${APP_LOG_FILE}`;

  async function loadApp(): Promise<void> {
    const t = token;
    store.setState({ appLoading: true });
    try {
      const lines = await deps.readTextLines(await logPath());
      const newest = lines.reverse().slice(0, LOG_LINES);
      if (!t.cancelled) store.setState({ appLines: newest });
    } catch (e) {
      if (!t.cancelled) {
        deps.logError(`DebugModal: ${errorText(e)}`);
        if (typeof e === "string" && e.includes("No such file or directory")) {
          store.setState({ errorLines: [MISSING_APP_LOG] });
        }
      }
    } finally {
      if (!t.cancelled) store.setState({ appLoading: false });
    }
  }

  async function loadService(): Promise<void> {
    const t = token;
    store.setState({ serviceLines: [], serviceLoading: true });
    try {
      const lines = await deps.getServiceLogs();
      if (!t.cancelled) store.setState({ serviceLines: Array.isArray(lines) ? lines : [] });
    } catch (e) {
      if (!t.cancelled) {
        deps.logError(`DebugModal (Service): ${errorText(e)}`);
        store.setState({ serviceLines: [`Failed to read Service logs: ${errorText(e)}`] });
      }
    } finally {
      if (!t.cancelled) store.setState({ serviceLoading: false });
    }
  }

  return {
    store,
    open(): void {
      token.cancelled = true;
      token = { cancelled: false };
      store.setState({ errorLines: undefined, appLoading: true, appLines: [] });
      void loadApp();
      void loadService();
    },
    /** A gesture (drag, backdrop, Escape) also clears the error lines; the chevron keeps them. */
    close(byGesture: boolean): void {
      token.cancelled = true;
      if (byGesture) store.setState({ errorLines: undefined });
    },
    selectSource(source: LogSource): void {
      store.setState({ source });
      const s = store.getState();
      if (source === "Service" && s.serviceLines.length === 0 && !s.serviceLoading) void loadService();
      if (source === "App" && s.appLines.length === 0 && !s.appLoading) void loadApp();
    },
    refresh: loadService,
    async showFile(): Promise<void> {
      try {
        await deps.reveal(await logPath());
      } catch (e) {
        console.error(e);
      }
    },
    async exportLogs(): Promise<void> {
      store.setState({ exporting: true });
      const work = deps.exportServiceLogs().then((path) => {
        deps.reveal(path).catch((e: unknown) => console.error(e));
      });
      deps.progressToast(work, {
        loading: "Exporting Service logs...",
        success: "Service logs exported",
        error: "Failed to export Service logs",
      });
      try {
        await work;
      } catch {
        // the toast told the user
      } finally {
        store.setState({ exporting: false });
      }
    },
  };
}

export type DebugModel = ReturnType<typeof createDebugModel>;

import { createStore } from "zustand/vanilla";
import type { ProviderApiClient } from "../api/client";
import { envelopeData, readAppRelease, type ApiAppRelease } from "../api/records";
import { app, getPlatform } from "../native/commands";
import { compareVersions } from "../lib/version";

export const UPDATE_CHECK_PERIOD_MS = 86_400_000;

export interface UpdateState {
  currentVersion: string;
  isUpdateAvailable: boolean;
  latestVersion: string | null;
  platformInfo: ApiAppRelease | null;
}

/** The provider's current version for this platform, against the application's own. */
export function createUpdateStore(deps: { api: Pick<ProviderApiClient, "fetchApps"> }) {
  const store = createStore<UpdateState>()(() => ({
    currentVersion: "0.0.0",
    isUpdateAvailable: false,
    latestVersion: null,
    platformInfo: null,
  }));

  let timer: ReturnType<typeof setInterval> | undefined;

  async function checkForUpdates(): Promise<void> {
    const platform = getPlatform();
    if (platform !== "windows" && platform !== "macos") return;
    try {
      const own = await app.version();
      if (typeof own !== "string") throw new TypeError("application version is not a text");
      const res = await deps.api.fetchApps();
      const entries = envelopeData(res.data, "apps answer");
      const entry = readAppRelease(
        (entries as Record<string, unknown> | null | undefined)?.[platform],
        `apps.${platform}`,
      );
      const update = compareVersions(own, entry.version) < 0;
      store.setState({
        currentVersion: own,
        isUpdateAvailable: update,
        latestVersion: entry.version,
        platformInfo: update ? entry : null,
      });
    } catch (e) {
      console.error("Failed to check for updates:", e);
    }
  }

  return {
    store,
    checkForUpdates,
    dismissUpdate(): void {
      store.setState({ isUpdateAvailable: false, platformInfo: null });
    },
    startPeriodicCheck(): void {
      if (timer !== undefined) clearInterval(timer);
      void checkForUpdates();
      timer = setInterval(() => void checkForUpdates(), UPDATE_CHECK_PERIOD_MS);
    },
    stopPeriodicCheck(): void {
      if (timer !== undefined) clearInterval(timer);
      timer = undefined;
    },
  };
}

export type UpdateStore = ReturnType<typeof createUpdateStore>;

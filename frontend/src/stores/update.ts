import { createStore } from "zustand/vanilla";
import { useStore } from "zustand";
import { providerApi } from "../api/client";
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

export const updateStore = createStore<UpdateState>(() => ({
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
    const res = await providerApi.fetchApps();
    const entries = envelopeData(res.data, "apps answer");
    const entry = readAppRelease(
      (entries as Record<string, unknown> | null | undefined)?.[platform],
      `apps.${platform}`,
    );
    const update = compareVersions(own, entry.version) < 0;
    updateStore.setState({
      currentVersion: own,
      isUpdateAvailable: update,
      latestVersion: entry.version,
      platformInfo: update ? entry : null,
    });
  } catch (e) {
    console.error("Failed to check for updates:", e);
  }
}

export const updates = {
  checkForUpdates,
  dismissUpdate(): void {
    updateStore.setState({ isUpdateAvailable: false, platformInfo: null });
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

export function useUpdates<T>(selector: (s: UpdateState) => T): T {
  return useStore(updateStore, selector);
}

import { useStore } from "zustand";
import { AppText } from "../../components/AppText";
import { BUILT_IN_VERSION } from "../../config";
import { useStores } from "../../stores/context";

/** The version line: the built-in version until the first update check has answered. */
export function versionLine(currentVersion: string): string {
  return `Version ${currentVersion === "0.0.0" ? BUILT_IN_VERSION : currentVersion}`;
}

export function VersionFooter() {
  const { update } = useStores();
  const { currentVersion, isUpdateAvailable, latestVersion } = useStore(update.store);
  return (
    <div className="flex flex-col items-center">
      <AppText className="!text-xs opacity-70" text={versionLine(currentVersion)} />
      {isUpdateAvailable && latestVersion && (
        <AppText
          className="!text-xs"
          style={{ color: "var(--primary)" }}
          text={`Update available: v${latestVersion}`}
        />
      )}
    </div>
  );
}

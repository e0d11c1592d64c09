import { useSyncExternalStore } from "react";

const QUERY = "(prefers-color-scheme: dark)";

function subscribe(onChange: () => void): () => void {
  const m = globalThis.matchMedia?.(QUERY);
  if (!m) return () => undefined;
  m.addEventListener("change", onChange);
  return () => m.removeEventListener("change", onChange);
}

const isDarkNow = () => globalThis.matchMedia?.(QUERY).matches ?? false;

/** Whether the web view reports the dark colour scheme; follows changes while mounted. */
export function useColorScheme(): { isDark: boolean } {
  return { isDark: useSyncExternalStore(subscribe, isDarkNow, () => false) };
}

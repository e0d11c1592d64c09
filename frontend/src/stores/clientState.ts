import { createStore } from "zustand/vanilla";
import { emit } from "../native/bridge";
import type { ConfigurationStore } from "./configuration";

/** The window's device pixel ratio; the text size follows it. */
export function createPixelRatioStore(read: () => number = () => globalThis.devicePixelRatio || 1) {
  const store = createStore<{ pixelRatio: number }>()(() => ({ pixelRatio: read() }));
  return {
    store,
    updatePixelRatio(): void {
      store.setState({ pixelRatio: read() });
    },
  };
}

/** How many bottom sheets are open; the service banner hides while any is. */
export function createSheetCounterStore() {
  const store = createStore<{ openCount: number }>()(() => ({ openCount: 0 }));
  return {
    store,
    markOpen: () => store.setState((s) => ({ openCount: s.openCount + 1 })),
    markClosed: () => store.setState((s) => ({ openCount: Math.max(0, s.openCount - 1) })),
  };
}

export const FLOATING_WINDOW_EVENT = "floating-window-changed";

/** The floating-window flag: shown by the top bar, stored in the settings file, told to the shell. */
export function createFloatingWindowStore(configuration: ConfigurationStore) {
  const store = createStore<{ floating_window: unknown }>()(() => ({ floating_window: false }));
  return {
    store,
    setFloatingWindow(value: boolean): void {
      store.setState({ floating_window: value });
      configuration.setFloatingWindow(value).catch(() => undefined);
      emit(FLOATING_WINDOW_EVENT, value).catch((e: unknown) =>
        console.error("Failed to emit floating window event:", e),
      );
    },
    /** Copies the stored flag once; the shell applied the same file at start, so nothing is emitted. */
    async load(): Promise<void> {
      try {
        const stored = await configuration.getFloatingWindow();
        if (stored !== null && typeof stored === "object" && "value" in stored) {
          store.setState({ floating_window: (stored as { value: unknown }).value });
        }
      } catch {
        // stays false
      }
    },
  };
}

export type PixelRatioStore = ReturnType<typeof createPixelRatioStore>;
export type SheetCounterStore = ReturnType<typeof createSheetCounterStore>;
export type FloatingWindowStore = ReturnType<typeof createFloatingWindowStore>;

import { createStore } from "zustand/vanilla";

export const SPLASH_DELAY_MS = 500;

export interface SplashState {
  hide_splash: boolean;
}

export function createSplashStore() {
  const store = createStore<SplashState>()(() => ({ hide_splash: true }));
  return {
    store,
    /** Each call starts its own timer; nothing cancels one. */
    hideSplash(): void {
      setTimeout(() => store.setState({ hide_splash: false }), SPLASH_DELAY_MS);
    },
  };
}

export type SplashStore = ReturnType<typeof createSplashStore>;

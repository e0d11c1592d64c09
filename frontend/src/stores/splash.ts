import { createStore } from "zustand/vanilla";
import { useStore } from "zustand";

export const SPLASH_DELAY_MS = 500;

export interface SplashState {
  hide_splash: boolean;
}

export const splashStore = createStore<SplashState>(() => ({ hide_splash: true }));

export function hideSplash(): void {
  setTimeout(() => splashStore.setState({ hide_splash: false }), SPLASH_DELAY_MS);
}

export function useSplash<T>(selector: (s: SplashState) => T): T {
  return useStore(splashStore, selector);
}

import { invoke } from "../native/bridge";
import type { PixelRatioStore } from "../stores/clientState";

const RATIOS = [1, 1.25, 1.5, 1.75, 2, 2.25, 2.5, 3];

/**
 * Watches the display scaling for the life of the page: on a change the window hides (it is
 * placed again at the next show) and the text size follows the new ratio.
 */
export function installPixelRatioWatcher(store: PixelRatioStore): void {
  const onChange = () => {
    invoke("plugin:window|hide").catch((e: unknown) =>
      console.error("Failed to hide window on pixel ratio change:", e),
    );
    store.updatePixelRatio();
  };
  for (const r of RATIOS) {
    globalThis.matchMedia?.(`(resolution: ${r}dppx)`).addEventListener("change", onChange);
  }
  globalThis.addEventListener?.("resize", onChange);
}

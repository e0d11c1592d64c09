export { getPlatform } from "../native/commands";

/** Runs the steps one after the other; a failing step does not stop the ones after it. */
export async function runInOrder(steps: Array<() => unknown>): Promise<void> {
  for (const step of steps) {
    try {
      await step();
    } catch {
      // ignored by design: each step is independent
    }
  }
}

/**
 * Runs `step` one interval after the call and again one interval after each run ends.
 * The returned function stops it; a run in progress finishes but schedules nothing.
 */
export function startPolling(step: () => unknown, intervalMs: number): () => void {
  let stopped = false;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const schedule = () => {
    if (stopped) return;
    timer = setTimeout(async () => {
      timer = undefined;
      try {
        await step();
      } catch {
        // a failed run waits for the next one
      }
      schedule();
    }, intervalMs);
  };
  schedule();
  return () => {
    stopped = true;
    if (timer !== undefined) clearTimeout(timer);
  };
}

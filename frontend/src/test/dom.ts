// What jsdom lacks and the page's libraries need; imported by DOM tests.
import { configure } from "@testing-library/dom";

class NoResizeObserver {
  observe(): void {}
  unobserve(): void {}
  disconnect(): void {}
}
const g = globalThis as Record<string, unknown>;
g.ResizeObserver ??= NoResizeObserver;
if (typeof window !== "undefined") window.scrollTo = () => undefined;

// Waits end on what they wait for; the limit only stops one that never comes, so a loaded
// machine cannot fail it.
configure({ asyncUtilTimeout: 30_000 });

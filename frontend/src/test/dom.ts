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

// A loaded CI machine can take longer than the default second to open a sheet.
configure({ asyncUtilTimeout: 5000 });

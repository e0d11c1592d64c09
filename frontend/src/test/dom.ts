// What jsdom lacks and the page's libraries need; imported by DOM tests.
class NoResizeObserver {
  observe(): void {}
  unobserve(): void {}
  disconnect(): void {}
}
const g = globalThis as Record<string, unknown>;
g.ResizeObserver ??= NoResizeObserver;
if (typeof window !== "undefined") window.scrollTo = () => undefined;

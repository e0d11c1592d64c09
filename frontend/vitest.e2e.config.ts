// End-to-end flows against the production build (run `vite build` first).
import { defineConfig } from "vitest/config";

export default defineConfig({
  test: {
    environment: "node",
    include: ["e2e/**/*.e2e.ts"],
    testTimeout: 60_000,
    hookTimeout: 60_000,
    fileParallelism: false,
    // A whole browser per flow: one more run when a loaded machine misses a wait; the run
    // reports every retried flow.
    retry: 1,
  },
});

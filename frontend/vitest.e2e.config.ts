// End-to-end flows against the production build (run `vite build` first), in headless Chromium.
import { existsSync } from "node:fs";
import { defineConfig } from "vitest/config";
import type { Reporter, TestModule } from "vitest/node";

// The flows are the interface's test in a real browser: without one the run fails here rather
// than skipping them.
const chromiumPaths = ["/usr/bin/chromium", "/usr/bin/chromium-browser"];
if (!chromiumPaths.some((p) => existsSync(p))) {
  throw new Error(`Chromium is missing (looked for ${chromiumPaths.join(", ")}): install it (scripts/setup-deps)`);
}

// Names every flow that passed only on its retry, so a flaky flow is seen, not hidden.
const retriedFlows: Reporter = {
  onTestRunEnd(modules: ReadonlyArray<TestModule>) {
    const retried: string[] = [];
    for (const module of modules) {
      for (const test of module.children.allTests()) {
        const retries = test.diagnostic()?.retryCount ?? 0;
        if (retries > 0) retried.push(`${test.fullName} (${test.result().state} after ${retries} retry)`);
      }
    }
    if (retried.length === 0) return;
    console.log(`flows that needed a retry: ${retried.length}`);
    for (const name of retried) console.log(`  retried: ${name}`);
  },
};

// QUOLM_FLOWS_JSON names a file for the run's JSON report (scripts/test.d/frontend reads it).
const jsonReport = process.env.QUOLM_FLOWS_JSON;
// QUOLM_FLOWS_RETRY=0 runs every flow once (to prove the flows hold without their retry).
const retry = Number(process.env.QUOLM_FLOWS_RETRY ?? 1);

export default defineConfig({
  test: {
    environment: "node",
    include: ["e2e/**/*.e2e.ts"],
    // The flows wait on conditions: these bounds only end a flow that hangs, so a loaded machine
    // that is slow at every step still passes. Playwright's waits get 120 s a step (the harness
    // sets it on each context); expect.poll the same instead of its 1 s.
    testTimeout: 900_000,
    hookTimeout: 240_000,
    expect: { poll: { timeout: 120_000, interval: 50 } },
    fileParallelism: false,
    // A whole browser per flow: one more run when a loaded machine misses a wait; the reporter
    // below names every flow that needed it.
    retry,
    reporters: [
      "default",
      retriedFlows,
      ...(jsonReport ? [["json", { outputFile: jsonReport }] as ["json", { outputFile: string }]] : []),
    ],
  },
});

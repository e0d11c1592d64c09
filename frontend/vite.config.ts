import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

export default defineConfig({
  plugins: [react(), tailwindcss()],
  clearScreen: false,
  server: { port: 1420, strictPort: true },
  build: {
    target: "es2022",
    // The program embeds every built file and hashes each script for its content policy.
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
  },
  test: {
    environment: "node",
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
    css: false,
    restoreMocks: true,
    unstubGlobals: true,
    // Waits end on what they wait for; these limits only stop a test that hangs, so a loaded
    // machine's slowness never fails one.
    testTimeout: 120_000,
    hookTimeout: 120_000,
  },
});

// The host contract test's page (src/contract): the interface's bridge client and stores, built
// like the interface itself. The test's build passes --outDir.
import { defineConfig } from "vite";

export default defineConfig({
  root: "src/contract",
  base: "/",
  clearScreen: false,
  build: {
    target: "es2022",
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
    emptyOutDir: true,
  },
});

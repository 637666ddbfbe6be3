import { defineConfig } from "vite";

export default defineConfig({
  // The program serves the page from the root of its own origin.
  base: "/",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // The page's policy refuses data: fonts and scripts, so every asset stays a file of its own.
    assetsInlineLimit: 0,
    // The web view supports module preloading; the polyfill would only add script.
    modulePreload: { polyfill: false },
  },
  server: { host: "localhost", port: 1420, strictPort: true },
  test: {
    include: ["test/**/*.test.js"],
    environment: "happy-dom",
  },
});

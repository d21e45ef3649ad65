import { defineConfig } from "vite";
import preact from "@preact/preset-vite";
import { licenses } from "./scripts/licenses.js";

export default defineConfig({
  plugins: [preact(), licenses()],
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // Fonts stay files (the page's policy allows no inline data), and the
    // output needs no inline module-preload helper.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
  },
});

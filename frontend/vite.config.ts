/// <reference types="vitest/config" />
import { defineConfig, type Plugin } from "vite";
import react from "@vitejs/plugin-react";
import { readFileSync } from "node:fs";

const version = (JSON.parse(readFileSync(new URL("./package.json", import.meta.url), "utf8")) as { version: string }).version;

// The host's script is marked `vite-ignore` so the bundler leaves it alone; Vite drops the marker
// but leaves its blank behind. Tidy the tag back to its plain form.
function tidyHostScript(): Plugin {
  return {
    name: "reelkite-tidy-host-script",
    transformIndexHtml: {
      order: "post",
      handler: (html) => html.replace(/<script\s+src="\/__host\/internals\.js"/, '<script src="/__host/internals.js"'),
    },
  };
}

export default defineConfig({
  plugins: [react(), tidyHostScript()],
  // The release name of error reports: "tavro-client@<version>".
  define: { __TAVRO_VERSION__: JSON.stringify(version) },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // The host embeds every file of dist; no source maps in the executable.
    sourcemap: false,
    // The page's content policy takes fonts from its own origin only, never as data: addresses.
    assetsInlineLimit: (file) => (/\.(woff2?|ttf|otf)$/i.test(file) ? false : undefined),
  },
  test: {
    include: ["tests/**/*.test.ts", "tests/**/*.test.tsx"],
    environment: "node",
    reporters: ["default", "./tests/summaryReporter.ts"],
    // A test's limit guards against a hang, not speed: on a machine busy with other work a test
    // of a second can take many, and must still pass.
    testTimeout: 60_000,
  },
});

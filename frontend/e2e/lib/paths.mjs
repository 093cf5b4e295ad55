// Where the end-to-end suite finds the programs it drives.
import { existsSync, readdirSync, statSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, "../../..");

/** The editor's executable: REELKITE_BIN when set, else the default build's. */
export function reelkiteBinary() {
  const fromEnv = process.env.REELKITE_BIN;
  return fromEnv ? path.resolve(fromEnv) : path.join(repoRoot, "build/bin/reelkite");
}

export const chromiumBinary = "/usr/bin/chromium";

export function missingPrograms() {
  const missing = [];
  const bin = reelkiteBinary();
  if (!existsSync(bin)) {
    missing.push(
      `the reelkite executable is not at ${bin}: build it first (make build), or set REELKITE_BIN`,
    );
  }
  if (!existsSync(chromiumBinary)) {
    missing.push(`Chromium is not at ${chromiumBinary}: install the Debian package chromium`);
  }
  return missing;
}

/** The timeline file of the project folder named `id` anywhere below `dir`, or null. */
export function findTimeline(dir, id) {
  for (const name of readdirSync(dir)) {
    const full = path.join(dir, name);
    if (!statSync(full).isDirectory()) continue;
    if (name === id) return path.join(full, "internals", "timeline.json");
    const found = findTimeline(full, id);
    if (found) return found;
  }
  return null;
}

// Runs the end-to-end suites with node's own test runner and prints one summary line.
// Refuses to start, saying why, when the editor's executable or Chromium is missing.
import { readdirSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { run } from "node:test";
import { spec } from "node:test/reporters";
import { missingPrograms, reelkiteBinary } from "./lib/paths.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));

const missing = missingPrograms();
if (missing.length > 0) {
  for (const why of missing) console.error(`e2e: cannot run: ${why}`);
  process.exit(1);
}
// Child test processes read the same executable.
process.env.REELKITE_BIN = reelkiteBinary();
// The editor runs with two workers, as on a small machine, unless told otherwise: a task that
// waits on other work of the pool then hangs in every run, not only on a small machine.
process.env.RK_WORKER_THREADS ??= "2";

const files = readdirSync(here)
  .filter((name) => name.endsWith(".test.mjs"))
  .sort()
  .map((name) => path.join(here, name));

let passed = 0;
let failed = 0;
// The limit is per file (node:test applies it to each file's run as a whole) and guards only
// against a hang: on two busy cores the window's checks take ten minutes together.
const stream = run({ files, concurrency: 1, timeout: 1_800_000 });
stream.on("test:pass", (data) => {
  if (data.details?.type !== "suite") passed += 1;
});
stream.on("test:fail", (data) => {
  if (data.details?.type !== "suite") failed += 1;
});
stream.compose(spec).pipe(process.stdout);
stream.on("end", () => {
  // `end` fires before the reporter drains; print after it.
  setImmediate(() => {
    console.log(`e2e: ${passed} passed, ${failed} failed`);
    process.exitCode = failed > 0 || passed === 0 ? 1 : 0;
  });
});

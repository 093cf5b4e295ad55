// CPU time per browser process and thread over a stretch of time, read from /proc: which part of
// the browser pays for playback (the page's main thread, the preview worker, the GPU process and
// its software rasteriser's threads), independent of how loaded the machine is.
import { readFileSync, readdirSync } from "node:fs";

const TICK_MS = 10; // USER_HZ is 100 on Linux

function children(pid) {
  const out = [];
  for (const task of safeList(`/proc/${pid}/task`)) {
    const text = safeRead(`/proc/${pid}/task/${task}/children`);
    if (text) for (const c of text.trim().split(/\s+/)) if (c) out.push(Number(c));
  }
  return out;
}

function safeList(dir) {
  try {
    return readdirSync(dir);
  } catch {
    return [];
  }
}

function safeRead(file) {
  try {
    return readFileSync(file, "utf8");
  } catch {
    return null;
  }
}

function kindOf(pid) {
  const cmd = (safeRead(`/proc/${pid}/cmdline`) ?? "").split(/[\0 ]/);
  const type = cmd.find((a) => a.startsWith("--type="));
  if (!type) return "browser";
  const t = type.slice(7);
  if (t === "utility") return "utility:" + (cmd.find((a) => a.startsWith("--utility-sub-type="))?.split(".").pop() ?? "?");
  return t;
}

/** CPU ms per "process kind / thread name" for the browser rooted at `rootPid` and all its children. */
export function cpuSnapshot(rootPid) {
  const acc = new Map();
  const seen = new Set();
  const walk = (pid) => {
    if (seen.has(pid)) return;
    seen.add(pid);
    const kind = kindOf(pid);
    for (const task of safeList(`/proc/${pid}/task`)) {
      const stat = safeRead(`/proc/${pid}/task/${task}/stat`);
      if (!stat) continue;
      const close = stat.lastIndexOf(")");
      const comm = stat.slice(stat.indexOf("(") + 1, close).replace(/[0-9]+$/, "#");
      const f = stat.slice(close + 2).split(" ");
      const ms = (Number(f[11]) + Number(f[12])) * TICK_MS;
      const key = `${kind} / ${comm}`;
      acc.set(key, (acc.get(key) ?? 0) + ms);
    }
    for (const c of children(pid)) walk(c);
  };
  walk(rootPid);
  return acc;
}

export function cpuDelta(before, after) {
  const out = new Map();
  for (const [k, v] of after) {
    const d = v - (before.get(k) ?? 0);
    if (d > 0) out.set(k, d);
  }
  return out;
}

export function printCpu(delta, seconds, frames) {
  const rows = [...delta.entries()].sort((a, b) => b[1] - a[1]);
  const total = rows.reduce((s, [, v]) => s + v, 0);
  console.log(`  CPU over ${seconds.toFixed(1)} s: ${(total / seconds / 10).toFixed(0)}% of one core in all (${frames > 0 ? (total / frames).toFixed(0) : "-"} ms per drawn frame); by process / thread:`);
  for (const [k, v] of rows.slice(0, 12)) console.log(`    ${(v / seconds / 10).toFixed(0).padStart(4)}%  ${k}`);
}

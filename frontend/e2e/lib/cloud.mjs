// The fake cloud service (testing/fake-cloud) for one suite: scripted model rounds and a log of
// every request it received, the model's request text included.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import path from "node:path";
import { createInterface } from "node:readline";
import { startEngine } from "./engine.mjs";
import { repoRoot } from "./paths.mjs";
import { openSocket } from "./socket.mjs";

export async function startFakeCloud() {
  const candidates = ["build/bin/rk_fake_cloud", "build/testing/fake-cloud/rk_fake_cloud"].map((p) => path.join(repoRoot, p));
  const exe = candidates.find((p) => existsSync(p));
  if (!exe) throw new Error("rk_fake_cloud is not built");
  const child = spawn(exe, [], { stdio: ["ignore", "pipe", "inherit"] });
  const port = await new Promise((resolve) => createInterface({ input: child.stdout }).once("line", (l) => resolve(Number(l))));
  const base = `http://127.0.0.1:${port}`;
  const control = async (script) => {
    const r = await fetch(`${base}/__control`, { method: "POST", body: JSON.stringify(script), headers: { "Content-Type": "application/json" } });
    assert.equal(r.status, 200);
  };
  const log = async () => (await (await fetch(`${base}/__control/log`)).json()).requests;
  return { base, control, log, stop: () => child.kill("SIGTERM") };
}

/** The fake service, which asks for a sign-in, and an engine pointed at it, with its page socket. */
export async function startEngineWithCloud() {
  const cloud = await startFakeCloud();
  await cloud.control({ reset: true, require_auth: true });
  const engine = await startEngine();
  const socket = await openSocket({ port: engine.port, token: engine.token, origin: engine.origin });
  await socket.invoke("prefs_set", { key: "tavro.api_base", value: cloud.base });
  return { cloud, engine, socket };
}

/** Signs the engine in to the fake service. */
export async function signIn(socket) {
  assert.deepEqual(await socket.invoke("auth_login", { username: "editor", password: "secret" }), { ok: true });
}

// What the end-to-end test and the MCP benchmark share: the fake cloud service and the real
// program started as child processes in a temporary folder of their own, and an SDK client.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';

// Resolves with the first line the child prints on standard output.
function firstLine(child, what) {
  return new Promise((resolve, reject) => {
    let buffer = '';
    const timer = setTimeout(() => reject(new Error(`${what} printed nothing`)), 20000);
    child.stdout.on('data', (chunk) => {
      buffer += chunk;
      const end = buffer.indexOf('\n');
      if (end >= 0) {
        clearTimeout(timer);
        resolve(buffer.slice(0, end).trim());
      }
    });
    child.on('exit', (code) => reject(new Error(`${what} ended with ${code}`)));
  });
}

export function freePort() {
  return new Promise((resolve) => {
    const server = net.createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function waitForPort(port) {
  for (let i = 0; i < 400; i += 1) {
    const open = await new Promise((resolve) => {
      const socket = net.connect(port, '127.0.0.1');
      socket.on('connect', () => {
        socket.destroy();
        resolve(true);
      });
      socket.on('error', () => resolve(false));
    });
    if (open) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`nothing listens on ${port}`);
}

export class Harness {
  // reelkite, fakeCloud: the two programs' paths.
  constructor({ reelkite, fakeCloud }) {
    this.reelkite = reelkite;
    this.fakeCloud = fakeCloud;
    this.work = mkdtempSync(path.join(os.tmpdir(), 'rk-mcp-'));
    this.children = [];
    process.on('exit', () => {
      for (const child of this.children) if (child.exitCode === null) child.kill('SIGKILL');
      rmSync(this.work, { recursive: true, force: true });
    });
  }

  // {child, base, control(script)}
  async startFakeCloud() {
    const child = spawn(this.fakeCloud, [], { stdio: ['ignore', 'pipe', 'inherit'] });
    this.children.push(child);
    const port = Number(await firstLine(child, 'the fake cloud service'));
    const base = `http://127.0.0.1:${port}`;
    const control = async (script) => {
      const answer = await fetch(`${base}/__control`, {
        method: 'POST',
        headers: { 'content-type': 'application/json' },
        body: JSON.stringify(script),
      });
      assert.equal(answer.status, 200);
    };
    return { child, base, control };
  }

  // Starts `reelkite --no-window` on a free MCP port with its own data folder (kept per name, so
  // a second start of the same name finds the first one's projects), served by `apiBase`.
  // {child, url, projectsDir, stop()}
  async startEditor(name, apiBase) {
    const home = path.join(this.work, name);
    const dataHome = path.join(home, 'data');
    mkdirSync(path.join(dataHome, 'ReelKite'), { recursive: true });
    writeFileSync(
      path.join(dataHome, 'ReelKite', 'preferences.json'),
      JSON.stringify({ 'tavro.api_base': apiBase }),
    );
    const port = await freePort();
    const child = spawn(this.reelkite, ['--no-window', '--mcp-port', String(port)], {
      stdio: ['ignore', 'pipe', 'inherit'],
      env: {
        ...process.env,
        XDG_DATA_HOME: dataHome,
        XDG_CACHE_HOME: path.join(home, 'cache'),
        XDG_CONFIG_HOME: path.join(home, 'config'),
      },
    });
    this.children.push(child);
    await firstLine(child, 'reelkite');
    await waitForPort(port);
    const exited = new Promise((resolve) => child.on('exit', resolve));
    return {
      child,
      url: `http://127.0.0.1:${port}/mcp`,
      projectsDir: path.join(dataHome, 'ReelKite', 'projects'),
      stop: async () => {
        if (child.exitCode === null) child.kill('SIGTERM');
        await exited;
      },
    };
  }
}

// {client, transport}: an initialized SDK client over the Streamable HTTP transport.
export async function connect(url) {
  const transport = new StreamableHTTPClientTransport(new URL(url));
  const client = new Client({ name: 'reelkite-e2e', version: '1.0.0' });
  await client.connect(transport);
  return { client, transport };
}

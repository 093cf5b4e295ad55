// The headless-browser helper the editor's web tools start: one subcommand per run, one JSON
// object on standard output.
//
//   search --query <q> --n <count>                      -> {ok, engine, results: [{title, url, snippet}]}
//   page   --url <u> --viewport <w>x<h> --dsf <s> --mobile 1|0            -> {ok, html, final_url, title}
//   shot   (the flags of page) --out <png>                -> {ok, final_url, title, truncated_height?}
//
// Every subcommand also takes --proxy <http://127.0.0.1:port>: the editor's egress proxy, which
// judges every connection against its address policy (private and loopback addresses refused)
// and connects only to the address it checked. All of Chromium's traffic goes through it,
// loopback included, so redirects, frames, sub-resources and script navigations are held to the
// same rule as the first address; without it the helper refuses to start a browser.
//
// Flags may also be written --name=value. A refusal by the site ({ok: false, blocked: true}) is
// told apart from a failure ({ok: false, error}, one sentence, with `unreached_url` when a page on
// the way could not be reached), so the editor can say "blocked" instead of "no results". It drives the system's Chromium (REELKITE_CHROMIUM, else the usual install
// paths) through playwright-core; REELKITE_SEARCH_URL (with "{q}" for the query) points the
// search at another results page of the same markup.
import { existsSync, renameSync, rmSync } from "node:fs";
import { chromium } from "playwright-core";

const NAV_TIMEOUT_MS = 30_000;
const SETTLE_MS = 5_000;
// The tallest capture written, in image pixels; taller pages keep their top part.
const MAX_CAPTURE_PX = 16_384;
const USER_AGENT =
  "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/126.0 Safari/537.36";

function parseFlags(argv) {
  const flags = {};
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    if (!arg.startsWith("--")) continue;
    const eq = arg.indexOf("=");
    if (eq > 0) {
      flags[arg.slice(2, eq)] = arg.slice(eq + 1);
    } else {
      flags[arg.slice(2)] = argv[i + 1] ?? "";
      i++;
    }
  }
  return flags;
}

function reply(obj, code = 0) {
  process.stdout.write(JSON.stringify(obj) + "\n");
  process.exitCode = code;
}

function chromiumPath() {
  const candidates = [
    process.env.REELKITE_CHROMIUM,
    "/usr/bin/chromium",
    "/usr/bin/chromium-browser",
    "/usr/bin/google-chrome",
  ].filter(Boolean);
  return candidates.find((p) => existsSync(p));
}

function httpUrl(text) {
  try {
    const u = new URL(text);
    return u.protocol === "http:" || u.protocol === "https:" ? u.href : null;
  } catch {
    return null;
  }
}

function profile(flags) {
  const m = /^(\d+)x(\d+)$/.exec(flags.viewport ?? "");
  const width = m ? Math.max(1, Number(m[1])) : 1280;
  const height = m ? Math.max(1, Number(m[2])) : 800;
  const dsf = Math.max(1, Number(flags.dsf) || 1);
  const mobile = flags.mobile === "1";
  return { viewport: { width, height }, deviceScaleFactor: dsf, isMobile: mobile, hasTouch: mobile };
}

// Chromium's switches that keep every byte on the proxy: no implicit loopback bypass, no WebRTC
// traffic beside it, and no name resolution of its own (a host the proxy did not resolve cannot
// be reached at all).
function proxySwitches(proxy) {
  return [
    `--proxy-server=${proxy}`,
    "--proxy-bypass-list=<-loopback>",
    "--force-webrtc-ip-handling-policy=disable_non_proxied_udp",
    "--webrtc-ip-handling-policy=disable_non_proxied_udp",
    "--disable-quic",
    "--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE 127.0.0.1",
  ];
}

// Chromium's own sandbox wherever the machine allows it. As root Chromium refuses to start with
// it, and without user namespaces (or the setuid helper) it cannot be set up: then it runs
// without, still held to the proxy.
async function launch(proxy) {
  const executablePath = chromiumPath();
  if (!executablePath) throw new Error("no Chromium found (set REELKITE_CHROMIUM)");
  const options = { executablePath, headless: true, args: proxySwitches(proxy) };
  const isRoot = typeof process.getuid === "function" && process.getuid() === 0;
  if (!isRoot) {
    try {
      return await chromium.launch({ ...options, chromiumSandbox: true });
    } catch {
      // fall through to the unsandboxed start
    }
  }
  return chromium.launch({ ...options, chromiumSandbox: false });
}

async function withPage(flags, contextOptions, fn) {
  const proxy = httpUrl(flags.proxy ?? "");
  if (!proxy) throw new Error("no address guard given (--proxy); refusing to browse unguarded");
  const browser = await launch(proxy.replace(/\/$/, ""));
  try {
    const context = await browser.newContext({ userAgent: USER_AGENT, ...contextOptions });
    const page = await context.newPage();
    page.setDefaultTimeout(NAV_TIMEOUT_MS);
    return await fn(page);
  } finally {
    await browser.close().catch(() => {});
  }
}

async function refusalOf(response) {
  return ((await response.text().catch(() => "")) || "address refused").trim();
}

// The proxy's own answer for an address it could not connect to (an http page; an https one
// leaves only a failed tunnel): the page was never reached, whatever text the browser shows.
async function failIfUnreached(response) {
  if (!response || !response.headers()["x-reelkite-unreached"]) return;
  const why = ((await response.text().catch(() => "")) || "could not connect").trim();
  throw new UnreachedError(response.url(), why);
}

// A page that could not be reached: the browser shows its own error page instead (an https
// address the proxy refused leaves no response to read, only the failed tunnel). `url` lets the
// editor say why in the proxy's words.
class UnreachedError extends Error {
  constructor(url, why) {
    super(`could not load ${url} (${why})`);
    this.url = url;
  }
}

// The driver's errors carry a call log, in terminal colours, after their first line
// ("page.goto: net::ERR_X at <url>\nCall log:\n  - navigating to ..."): one sentence of it.
function errorSentence(err) {
  const text = String(err && err.message ? err.message : err).replace(/\u001b\[[0-9;]*[A-Za-z]/g, "");
  const first = text.split(/\r?\n/).map((line) => line.trim()).find((line) => line !== "") ?? "";
  const line = first.replace(/^[A-Za-z]+\.[A-Za-z]+: /, "");
  const net = /^(net::ERR_[A-Z0-9_]+) at (\S+)$/.exec(line);
  if (net) return `could not load ${net[2]} (${net[1]})`;
  return line || "the browser failed";
}

// The page's first response; a refusal by the proxy (for the address or any redirect on the
// way) fails the call with the proxy's sentence instead of showing it as the page, and so does an
// address the proxy could not connect to. So do both for where the page then took itself (a meta
// refresh, a script setting the location): the page shown would be the proxy's text, not the page
// asked for.
async function open(page, url) {
  let shown = null;
  let failed = null;
  const ownNavigation = (request) => {
    try {
      return request.isNavigationRequest() && request.frame() === page.mainFrame();
    } catch {
      return false; // a request without a frame (a service worker's) is not what the page shows
    }
  };
  // Navigations of the page whose answer has not come yet, and who waits for them to end.
  const underWay = new Set();
  const ended = [];
  const settle = (request) => {
    underWay.delete(request);
    if (underWay.size === 0) ended.splice(0).forEach((resolve) => resolve());
  };
  page.on("request", (request) => {
    if (ownNavigation(request)) underWay.add(request);
  });
  page.on("response", (r) => {
    if (!ownNavigation(r.request())) return;
    shown = r;
    settle(r.request());
  });
  page.on("requestfailed", (request) => {
    if (!ownNavigation(request)) return;
    const why = request.failure()?.errorText ?? "failed";
    // A navigation dropped for a newer one (net::ERR_ABORTED) leaves the newer one showing.
    if (!why.includes("ERR_ABORTED")) failed = { url: request.url(), why };
    settle(request);
  });
  let response;
  try {
    response = await page.goto(url, { waitUntil: "domcontentloaded", timeout: NAV_TIMEOUT_MS });
  } catch (err) {
    if (failed) throw new UnreachedError(failed.url, failed.why);
    throw err;
  }
  if (response && response.headers()["x-reelkite-refused"]) throw new Error(await refusalOf(response));
  await failIfUnreached(response);
  // Armed before the page is asked about its refresh, so a refresh that starts meanwhile counts.
  let navigations = 0;
  page.on("request", (request) => {
    if (ownNavigation(request)) navigations += 1;
  });
  await page.waitForLoadState("networkidle", { timeout: SETTLE_MS }).catch(() => {});
  await awaitDeclaredRefresh(page, () => navigations > 0);
  // A page that takes itself elsewhere once loaded (a refresh, a script): what it shows is where
  // it went, so that navigation is waited for before anything is judged or read.
  for (let round = 0; round < 3 && underWay.size > 0; round++) {
    await new Promise((resolve) => {
      ended.push(resolve);
      setTimeout(resolve, NAV_TIMEOUT_MS);
    });
    await page.waitForLoadState("networkidle", { timeout: SETTLE_MS }).catch(() => {});
  }
  if (shown && shown !== response && shown.headers()["x-reelkite-refused"]) throw new Error(await refusalOf(shown));
  if (shown !== response) await failIfUnreached(shown);
  // Where the page took itself could not be reached: what shows, or is about to, is the browser's
  // error page.
  if (failed || page.url().startsWith("chrome-error:")) {
    throw new UnreachedError(failed ? failed.url : url, failed ? failed.why : "the browser could not load it");
  }
  return response;
}

// A page that declares a refresh due within the settling time goes there: its timer may not have
// fired yet on a busy machine, and what the page shows is where the refresh takes it.
async function awaitDeclaredRefresh(page, started) {
  if (started()) return;
  const dueMs = await page
    .evaluate(() => {
      const meta = document.querySelector('meta[http-equiv="refresh" i]');
      if (!meta) return null;
      const seconds = Number.parseFloat(meta.getAttribute("content") ?? "");
      return Number.isFinite(seconds) && seconds > 0 ? seconds * 1000 : 0;
    })
    .catch(() => null);
  if (dueMs === null || dueMs > SETTLE_MS) return;
  const deadline = Date.now() + dueMs + NAV_TIMEOUT_MS;
  while (!started() && Date.now() < deadline) await new Promise((resolve) => setTimeout(resolve, 50));
}

async function search(flags) {
  const query = flags.query ?? "";
  const n = Math.max(1, Number.parseInt(flags.n, 10) || 5);
  if (!query.trim()) return reply({ ok: false, error: "query is required" });
  const template = process.env.REELKITE_SEARCH_URL || "https://html.duckduckgo.com/html/?q={q}";
  const url = template.replace("{q}", encodeURIComponent(query));
  const engine = process.env.REELKITE_SEARCH_URL ? new URL(url).hostname : "duckduckgo";
  return withPage(flags, {}, async (page) => {
    const response = await open(page, url);
    const status = response ? response.status() : 0;
    const text = (await page.textContent("body").catch(() => "")) ?? "";
    if (status === 403 || status === 429 || /captcha|unusual traffic|anomaly|bots use/i.test(text)) {
      return reply({ ok: false, blocked: true, engine, error: `search engine refused the request (HTTP ${status})` });
    }
    const results = await page.$$eval(
      ".result",
      (nodes, limit) =>
        nodes.slice(0, limit).map((node) => {
          const link = node.querySelector("a.result__a");
          const snippet = node.querySelector(".result__snippet");
          return {
            title: link ? link.textContent.trim() : "",
            url: link ? link.href : "",
            snippet: snippet ? snippet.textContent.trim() : "",
          };
        }),
      n,
    );
    reply({ ok: true, engine, results: results.filter((r) => r.url) });
  });
}

async function pageText(flags) {
  const url = httpUrl(flags.url ?? "");
  if (!url) return reply({ ok: false, error: "url must be an http(s) address" });
  return withPage(flags, profile(flags), async (page) => {
    await open(page, url);
    reply({ ok: true, html: await page.content(), final_url: page.url(), title: await page.title() });
  });
}

async function shot(flags) {
  const url = httpUrl(flags.url ?? "");
  if (!url) return reply({ ok: false, error: "url must be an http(s) address" });
  if (!flags.out) return reply({ ok: false, error: "--out is required" });
  const options = profile(flags);
  return withPage(flags, options, async (page) => {
    await open(page, url);
    const fullHeight = await page.evaluate(() =>
      Math.max(document.documentElement.scrollHeight, document.body ? document.body.scrollHeight : 0),
    );
    const maxCss = Math.floor(MAX_CAPTURE_PX / options.deviceScaleFactor);
    const out = { ok: true, final_url: page.url(), title: await page.title() };
    // Written beside the destination and renamed, so a capture killed half-way is never reused.
    const partial = `${flags.out}.part`;
    try {
      if (fullHeight > maxCss) {
        await page.screenshot({
          path: partial,
          type: "png",
          clip: { x: 0, y: 0, width: options.viewport.width, height: maxCss },
          fullPage: true,
        });
        out.truncated_height = fullHeight;
      } else {
        await page.screenshot({ path: partial, type: "png", fullPage: true });
      }
      renameSync(partial, flags.out);
    } finally {
      rmSync(partial, { force: true });
    }
    reply(out);
  });
}

const [command, ...rest] = process.argv.slice(2);
const flags = parseFlags(rest);
const commands = { search, page: pageText, shot };
if (!commands[command]) {
  reply({ ok: false, error: `unknown subcommand: ${command ?? ""}` }, 2);
} else {
  commands[command](flags).catch((err) =>
    reply(err instanceof UnreachedError ? { ok: false, error: err.message, unreached_url: err.url } : { ok: false, error: errorSentence(err) }),
  );
}

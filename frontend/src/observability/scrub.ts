// What leaves the page in an error report: ids and metadata, never user content, never an
// absolute path and never a project id in the clear. Paths, the home folder and the account's
// names are the engine's to scrub (one rule for everything that leaves the machine): the page
// asks it, and withholds a text it could not have scrubbed.

const SCRUBBED_KEYS = new Set([
  "user_text", "text", "prompt", "system_prompt", "user_prompt", "instructions", "transcript",
  "requests", "response", "final_text", "result", "results", "args", "arguments", "media", "b64",
  "attachments", "project", "style_body", "workflow_body", "authorization", "cookie", "api_key",
  "token", "password", "secret",
]);

const MAX_DEPTH = 6;
const MAX_ITEMS = 20;

/** Keys whose value is a project id: sent only as its digest. */
const PROJECT_ID_KEY = /^(project_?id|failed_?id)$/i;

// A project route names the id.
const PROJECT_ROUTE = /\/p\/[A-Za-z0-9_%]+/g;

/** The digest that stands for a project id in reports: "p:" and 12 hex digits of its SHA-256. */
export async function projectDigest(id: string): Promise<string> {
  const subtle = globalThis.crypto?.subtle;
  if (!subtle) return "p:unknown";
  const bytes = new Uint8Array(await subtle.digest("SHA-256", new TextEncoder().encode(id)));
  return `p:${[...bytes.slice(0, 6)].map((b) => b.toString(16).padStart(2, "0")).join("")}`;
}

/**
 * A message (its paths already scrubbed by the engine) fit to send: project routes become
 * "/p/[project]", and each known project id its digest.
 */
export function scrubMessage(text: string, projectIds: ReadonlyMap<string, string> = new Map()): string {
  let out = text.replace(PROJECT_ROUTE, "/p/[project]");
  // Longest first, so an id that contains another is replaced whole.
  const ids = [...projectIds.keys()].filter((id) => id.length >= 3).sort((a, b) => b.length - a.length);
  for (const id of ids) out = out.split(id).join(projectIds.get(id) ?? "[project]");
  return out;
}

/**
 * The context record as it may be sent: deep values cut, lists cut to 20 items, content keys
 * replaced by "[scrubbed]", project ids by their digest and texts scrubbed like messages.
 */
export function scrubContext(
  value: unknown,
  projectIds: ReadonlyMap<string, string> = new Map(),
  depth = 0,
): unknown {
  if (depth > MAX_DEPTH) return "…";
  if (typeof value === "string") return scrubMessage(value, projectIds);
  if (Array.isArray(value)) return value.slice(0, MAX_ITEMS).map((v) => scrubContext(v, projectIds, depth + 1));
  if (value === null || typeof value !== "object") return value;
  const out: Record<string, unknown> = {};
  for (const [key, v] of Object.entries(value as Record<string, unknown>)) {
    const lower = key.toLowerCase();
    if (SCRUBBED_KEYS.has(lower)) out[key] = "[scrubbed]";
    else if (PROJECT_ID_KEY.test(key) && typeof v === "string") out[key] = projectIds.get(v) ?? "[project]";
    else out[key] = scrubContext(v, projectIds, depth + 1);
  }
  return out;
}

/** Request headers that must never be sent. */
export function scrubHeaders(headers: Record<string, string>): Record<string, string> {
  const out: Record<string, string> = {};
  for (const [name, value] of Object.entries(headers)) {
    out[name] = ["authorization", "cookie", "x-api-key"].includes(name.toLowerCase()) ? "[scrubbed]" : value;
  }
  return out;
}

/** Scrubs texts by the engine's rule: the same texts, in order, or a throw. */
export type TextScrubber = (texts: readonly string[]) => Promise<readonly string[]>;

/** What stands for a text that could not be scrubbed. */
export const WITHHELD = "[withheld]";

interface TextsOf {
  message?: string;
  exception?: { type: string; value: string; frames: number }[];
  extra?: Record<string, unknown>;
}

function mapTexts(value: unknown, fn: (text: string) => string, depth: number): unknown {
  if (typeof value === "string") return fn(value);
  // Deeper values and later items are cut by scrubContext and never sent.
  if (depth > MAX_DEPTH || value === null || typeof value !== "object") return value;
  if (Array.isArray(value)) return value.slice(0, MAX_ITEMS).map((v) => mapTexts(v, fn, depth + 1));
  const out: Record<string, unknown> = {};
  for (const [key, v] of Object.entries(value as Record<string, unknown>)) out[key] = mapTexts(v, fn, depth + 1);
  return out;
}

function mapEventTexts<E extends TextsOf>(event: E, fn: (text: string) => string): E {
  const out: E = { ...event };
  if (out.message !== undefined) out.message = fn(out.message);
  if (out.exception) out.exception = out.exception.map((e) => ({ ...e, value: fn(e.value) }));
  if (out.extra) out.extra = mapTexts(out.extra, fn, 0) as Record<string, unknown>;
  return out;
}

/**
 * The event with its message, exception texts and context texts scrubbed by the engine; each
 * becomes WITHHELD when the engine could not be asked.
 */
export async function scrubEventPaths<E extends TextsOf>(event: E, scrub: TextScrubber): Promise<E> {
  const texts: string[] = [];
  mapEventTexts(event, (text) => {
    texts.push(text);
    return text;
  });
  if (texts.length === 0) return event;
  let scrubbed: readonly string[] = [];
  try {
    scrubbed = await scrub(texts);
  } catch {
    scrubbed = [];
  }
  if (scrubbed.length !== texts.length || scrubbed.some((t) => typeof t !== "string")) scrubbed = texts.map(() => WITHHELD);
  let next = 0;
  return mapEventTexts(event, () => scrubbed[next++] ?? WITHHELD);
}

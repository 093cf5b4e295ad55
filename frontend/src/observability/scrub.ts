// What leaves the page in an error report: ids and metadata, never user content, never an
// absolute path and never a project id in the clear.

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

// A POSIX path of two or more segments, a home-relative path, or a drive path.
const ABSOLUTE_PATH = /(?:[A-Za-z]:[\\/]|~\/|\/(?=[^\s/"'`]+\/))[^\s"'`<>|]*/g;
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
 * A message fit to send: absolute paths become "[path]", project routes "/p/[project]", and each
 * known project id its digest.
 */
export function scrubMessage(text: string, projectIds: ReadonlyMap<string, string> = new Map()): string {
  let out = text.replace(ABSOLUTE_PATH, "[path]").replace(PROJECT_ROUTE, "/p/[project]");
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

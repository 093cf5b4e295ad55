// What the chat says a tool call did: one sentence about the project in the tense that applies
// (in flight, done, failed, stopped), consecutive calls folded into one row. The sentence reads the
// result first (what happened), then the arguments (what was asked).
import type { TranscriptPart } from "../../engine/chat";
import { own } from "../../lib/own";

export interface SummaryContext {
  trackLabel(id: string): string;
}

type Obj = Record<string, unknown>;

export interface ToolCallView {
  name: string;
  args: Obj;
  result?: Obj;
  text: string;
  running: boolean;
  ok: boolean;
  interrupted: boolean;
  error?: string;
}

export type TranscriptRow = { type: "part"; part: TranscriptPart } | { type: "tools"; calls: ToolCallView[] };

interface Phrase {
  bare: string;
  ing: string;
  done(args: Obj, result: Obj, ctx: SummaryContext): string;
}

const isObj = (v: unknown): v is Obj => typeof v === "object" && v !== null && !Array.isArray(v);

function count(result: Obj, keys: string[], args?: Obj, arg?: string): number {
  for (const k of keys) {
    const v = result[k];
    if (typeof v === "number" && Number.isFinite(v)) return v;
    if (Array.isArray(v)) return v.length;
  }
  if (args && arg && Array.isArray(args[arg])) return (args[arg] as unknown[]).length;
  return 0;
}

const plural = (n: number, one: string, many = `${one}s`) => `${n} ${n === 1 ? one : many}`;

function trackOf(args: Obj, result: Obj): string | null {
  for (const v of [result.track_id, args.track_id, args.track]) if (typeof v === "string" && v) return v;
  return null;
}

function on(prep: string, args: Obj, result: Obj, ctx: SummaryContext): string {
  const t = trackOf(args, result);
  return t ? ` ${prep} ${ctx.trackLabel(t)}` : "";
}

function file(x: unknown): string {
  if (typeof x !== "string") return "";
  return x.split(/[/\\]/).filter((s) => s !== "").at(-1) ?? "";
}

function quoted(x: unknown): string {
  if (typeof x !== "string") return "";
  const t = x.trim().replace(/\s+/g, " ");
  if (!t) return "";
  return `“${t.length > 48 ? `${t.slice(0, 47)}…` : t}”`;
}

function host(x: unknown): string {
  if (typeof x !== "string" || !x) return "";
  try {
    return new URL(x).hostname.replace(/^www\./, "");
  } catch {
    return x.slice(0, 40);
  }
}

const withQuote = (head: string, x: unknown) => (quoted(x) ? `${head}: ${quoted(x)}` : head);

const P = (bare: string, ing: string, done: Phrase["done"]): Phrase => ({ bare, ing, done });
const fixed = (bare: string, ing: string, text: string) => P(bare, ing, () => text);

const PHRASES: Record<string, Phrase> = {
  add_clips: P("add clips", "Adding clips", (a, r, c) => `Added ${plural(count(r, ["count", "created"], a, "entries"), "clip")}${on("to", a, r, c)}`),
  insert_clips: P("insert clips", "Inserting clips", (a, r, c) => `Inserted ${plural(count(r, ["count", "created"], a, "entries"), "clip")}${on("into", a, r, c)}`),
  add_text_clips: P("add text", "Adding text", (a, r, c) => `Added ${plural(count(r, ["count", "created"], a, "entries"), "text clip")}${on("to", a, r, c)}`),
  add_captions: P("add captions", "Captioning the audio", (a, r, c) => `Added ${plural(count(r, ["count", "created"]), "caption")}${on("to", a, r, c)}`),
  update_text: P("restyle text", "Updating text", (a, r) => `Updated ${plural(count(r, ["count", "updated"], a, "clip_ids"), "text clip")}`),
  split_clips: P("split clips", "Splitting clips", (a, r) => `Split ${plural(count(r, ["count", "new_clip_ids"], a, "splits"), "clip")}`),
  remove_clips: P("remove clips", "Removing clips", (a, r) => `Removed ${plural(count(r, ["removed", "count"], a, "clip_ids"), "clip")}`),
  move_clips: P("move clips", "Moving clips", (a, r) => `Moved ${plural(count(r, ["moved", "count"], a, "moves"), "clip")}`),
  ripple_delete: P("close the gap", "Closing the gap", (a, r, c) => `Closed a gap${on("on", a, r, c)}`),
  set_clip_properties: P("update clips", "Updating clips", (a, r) => `Updated ${plural(count(r, ["updated", "count"], a, "clip_ids"), "clip")}`),
  set_keyframes: P("animate a clip", "Animating", (a, r) => {
    const prop = typeof r.property === "string" ? r.property : typeof a.property === "string" ? a.property : "a property";
    return r.cleared ? `Cleared the ${prop} animation` : `Animated ${prop} (${count(r, ["n"], a, "keyframes")} keys)`;
  }),
  apply_effects: P("apply effects", "Applying effects", (a, r) => `Applied effects to ${plural(count(r, ["updated", "count"], a, "clip_ids"), "clip")}`),
  apply_color: P("adjust colour", "Adjusting colour", (a, r) => `Adjusted colour on ${plural(count(r, ["updated", "count"], a, "clip_ids"), "clip")}`),
  set_transition: P("set a transition", "Adding a transition", (_a, r) =>
    r.removed ? "Removed a transition" : `Added a ${typeof r.kind === "string" && r.kind ? r.kind : "transition"}`),
  link_clips: P("link clips", "Linking clips", (a, r) => `Linked ${plural(count(r, ["linked", "count"], a, "clip_ids"), "clip")}`),
  unlink_clips: P("unlink clips", "Unlinking clips", (a, r) => `Unlinked ${plural(count(r, ["unlinked", "count"], a, "clip_ids"), "clip")}`),
  add_track: P("add a track", "Adding a track", (_a, r, c) =>
    typeof r.track_id === "string" && r.track_id ? `Added track ${c.trackLabel(r.track_id)}` : "Added a track"),
  remove_tracks: P("remove tracks", "Removing tracks", (a, r) => `Removed ${plural(count(r, ["removed", "count"], a, "track_ids"), "track")}`),
  set_track: P("update a track", "Updating a track", (a, r, c) => {
    const t = trackOf(a, r);
    return `Updated ${t ? c.trackLabel(t) : "a track"}`;
  }),
  set_tracks: P("update tracks", "Updating tracks", (a, r) => `Updated ${plural(count(r, ["updated", "count"], a, "tracks"), "track")}`),
  get_timeline: fixed("read the timeline", "Reading the timeline", "Read the timeline"),
  inspect_timeline: fixed("inspect the timeline", "Inspecting the timeline", "Inspected the timeline"),
  get_transcript: P("read the transcript", "Reading the transcript", (_a, r) => {
    const n = count(r, ["segments", "clips"]);
    return n > 0 ? `Read the transcript (${plural(n, "segment")})` : "Read the transcript";
  }),
  get_project_state: P("check the project", "Checking the project", (_a, r) =>
    quoted(r.name) ? `Checked the project ${quoted(r.name)}` : "Checked the project"),
  list_projects: P("list projects", "Listing projects", (_a, r) => `Listed ${plural(count(r, ["projects"]), "project")}`),
  list_models: fixed("list models", "Listing models", "Listed the available models"),
  probe_media: P("probe media", "Probing media", (a) => `Probed ${file(a.media_ref) || "a file"}`),
  inspect_media: P("look at media", "Looking at media", (a) =>
    `Looked at ${file(a.media_ref) || (typeof a.clip_id === "string" && a.clip_id ? a.clip_id : "media")}`),
  inspect_color: fixed("measure colour", "Measuring colour", "Measured the colour"),
  read_file: P("read a file", "Reading a file", (a) => `Read ${file(a.path_or_key) || "a file"}`),
  video_get_metadata: fixed("read video details", "Reading video details", "Read the video details"),
  vision_describe: fixed("look at the screen", "Looking", "Described what it saw"),
  image_ask: P("look at an image", "Looking at an image", (a) => withQuote("Looked at an image", a.prompt)),
  video_ask: P("watch a video", "Watching a video", (a) => withQuote("Watched a video", a.prompt)),
  video_find_moment: P("search a video", "Searching a video", (a) => `Searched a video for ${quoted(a.query) || "a moment"}`),
  find_content: P("search your footage", "Searching your footage", (_a, r) => `Found ${plural(count(r, ["locations", "matches"]), "match", "matches")}`),
  extract_style: fixed("analyse the style", "Analysing the style", "Learned a style from your clips"),
  generate_image: P("generate an image", "Generating an image", (a, r) => {
    const n = count(r, ["count"]);
    return n > 1 ? `Generated ${plural(n, "image")}` : withQuote("Generated an image", a.prompt);
  }),
  generate_video: P("generate a video", "Generating a video", (a) => withQuote("Generated a video", a.prompt)),
  generate_music: P("generate music", "Generating music", (a) => withQuote("Generated music", a.prompt)),
  generate_voiceover: P("generate a voiceover", "Generating a voiceover", (a) => withQuote("Generated a voiceover", a.text)),
  import_media: P("import media", "Importing media", (a, r) => {
    const src = isObj(a.source) ? a.source : {};
    return `Imported ${file(r.path) || file(src.path) || file(src.url) || "media"}`;
  }),
  download_video: P("download a video", "Downloading a video", (a) => `Downloaded a video from ${host(a.url) || "the internet"}`),
  clip_video: fixed("trim a video", "Trimming a video", "Trimmed a video"),
  crop_image: fixed("crop an image", "Cropping an image", "Cropped an image"),
  run_ffmpeg: fixed("run ffmpeg", "Running ffmpeg", "Ran an ffmpeg command"),
  library_op: P("update the library", "Updating the library", (a, r) => {
    const action = typeof a.action === "string" ? a.action : "";
    if (action === "delete") return "Deleted media from the library";
    if (action === "list" || action === "") return `Listed ${plural(count(r, ["clips"]), "library item")}`;
    return `Updated the library (${action})`;
  }),
  pack_project: fixed("pack the project", "Packing the project", "Packed the project"),
  export: P("export the video", "Exporting", (_a, r) =>
    r.status === "queued" ? `Queued ${file(r.saved_to) || "the video"} for export` : `Exporting ${file(r.saved_to) || "the video"}`),
  manage_exports: P("check on exports", "Checking exports", (a, r) => {
    if (a.action === "cancel") return r.cancelled ? "Cancelled the export" : "That export had already finished";
    const n = Array.isArray(r.exports) ? r.exports.length : 0;
    return n > 0 ? `${plural(n, "export")} still running` : "No exports running";
  }),
  new_project: P("create a project", "Creating a project", (a, r) => `Created ${quoted(r.name ?? a.name) || "a project"}`),
  open_project: fixed("open a project", "Opening a project", "Opened the project"),
  rename_project: P("rename the project", "Renaming the project", (a, r) => `Renamed the project to ${quoted(r.name ?? a.name)}`),
  duplicate_project: P("duplicate the project", "Duplicating the project", (a, r) => `Duplicated the project as ${quoted(r.name ?? a.name)}`),
  set_project_settings: P("change the project settings", "Changing the project settings", (_a, r) =>
    Array.isArray(r.changed) && r.changed.length > 0 ? `Changed ${r.changed.join(", ")}` : "Changed the project settings"),
  undo: fixed("undo", "Undoing", "Undid the last change"),
  redo: fixed("redo", "Redoing", "Redid the last change"),
  web_search: P("search the web", "Searching the web", (a) => `Searched the web for ${quoted(a.query)}`),
  youtube_search: P("search YouTube", "Searching YouTube", (a) => `Searched YouTube for ${quoted(a.query)}`),
  get_page: P("read a page", "Reading a page", (a) => `Read ${host(a.url) || "a web page"}`),
  get_page_image: P("capture a page", "Capturing a page", (a) => `Captured ${host(a.url) || "a web page"}`),
};

export const PHRASED_TOOLS: ReadonlySet<string> = new Set(Object.keys(PHRASES));

function phraseFor(name: string): Phrase {
  const known = own(PHRASES, name);
  if (known) return known;
  const words = name.replace(/_/g, " ").trim() || "a step";
  const sentence = words.charAt(0).toUpperCase() + words.slice(1);
  return { bare: words, ing: `${sentence}…`, done: () => sentence };
}

function failureOf(result: Obj): string | null {
  const text = (v: unknown) => (typeof v === "string" && v !== "" ? v : v !== undefined && v !== null ? JSON.stringify(v) : null);
  if (result.ok === false) return text(result.error) ?? "failed";
  if (result.error) return text(result.error);
  return null;
}

export function summarizeCall(
  name: string,
  args: Obj,
  result: Obj | undefined,
  ctx: SummaryContext,
  live: boolean,
): Omit<ToolCallView, "name" | "args" | "result"> {
  const phrase = phraseFor(name);
  // A call the user stopped carries `stopped`: its answer is the Stop, not a failure of the tool.
  if (!result || result.stopped === true) {
    if (live && !result) return { text: phrase.ing, running: true, ok: true, interrupted: false };
    return { text: `${phrase.ing.replace(/…$/, "")} — stopped`, running: false, ok: true, interrupted: true };
  }
  const error = failureOf(result);
  if (error !== null) return { text: `Couldn't ${phrase.bare}`, running: false, ok: false, interrupted: false, error };
  let text: string;
  try {
    text = phrase.done(args, result, ctx);
  } catch {
    text = phrase.done({}, {}, ctx);
  }
  return { text, running: false, ok: true, interrupted: false };
}

/** The members of a turn's answer that are parts: a hand-edited or foreign transcript may hold anything. */
function partsOf(list: unknown): TranscriptPart[] {
  return Array.isArray(list) ? list.filter((p): p is TranscriptPart => isObj(p) && typeof p.kind === "string") : [];
}

export function buildRows(list: readonly unknown[], ctx: SummaryContext, live: boolean): TranscriptRow[] {
  const parts = partsOf(list);
  const results = new Map<string, Obj>();
  for (const p of parts) {
    if (p.kind === "tool_result" && typeof p.call_id === "string") {
      results.set(p.call_id, isObj(p.result) ? p.result : (p as Obj));
    }
  }
  const rows: TranscriptRow[] = [];
  let run: ToolCallView[] = [];
  const close = () => {
    if (run.length) rows.push({ type: "tools", calls: run });
    run = [];
  };
  for (const p of parts) {
    if (p.kind === "tool_result") continue;
    if (p.kind === "tool_call") {
      const name = typeof p.name === "string" ? p.name : "";
      const args = isObj(p.args) ? p.args : isObj(p.arguments) ? p.arguments : {};
      const result = typeof p.call_id === "string" ? results.get(p.call_id) : undefined;
      const view: ToolCallView = { name, args, ...(result ? { result } : {}), ...summarizeCall(name, args, result, ctx, live) };
      if (!view.ok) {
        close();
        rows.push({ type: "tools", calls: [view] });
        continue;
      }
      if (run.length >= 3 && !run.every((c) => c.name === name)) close();
      run.push(view);
      continue;
    }
    close();
    rows.push({ type: "part", part: p });
  }
  close();
  return rows;
}

const MERGE_KEYS = ["count", "removed", "moved", "updated", "linked", "unlinked", "n"];

export function rowSummary(calls: ToolCallView[], ctx: SummaryContext): string {
  if (calls.length === 0) return "";
  const running = calls.find((c) => c.running);
  if (running) return running.text;
  const interrupted = calls.find((c) => c.interrupted);
  if (interrupted) return interrupted.text;
  const first = calls[0]!;
  if (calls.length === 1) return first.text;
  let covered = 0;
  while (covered < calls.length && calls[covered]!.name === first.name && calls[covered]!.ok) covered++;
  let head = first.text;
  let headCovers = 1;
  const merged = covered > 1 ? own(PHRASES, first.name) : undefined;
  if (merged) {
    const sums: Obj = {};
    let any = false;
    for (const key of MERGE_KEYS) {
      let total = 0;
      let seen = false;
      for (const c of calls.slice(0, covered)) {
        const v = c.result?.[key];
        if (typeof v === "number" && Number.isFinite(v)) {
          total += v;
          seen = true;
        }
      }
      if (seen) {
        sums[key] = total;
        any = true;
      }
    }
    if (any) {
      try {
        head = merged.done(first.args, { ...(first.result ?? {}), ...sums }, ctx);
        headCovers = covered;
      } catch {
        // no merge
      }
    }
  }
  const failed = calls.filter((c) => !c.ok).length;
  const rest = calls.length - headCovers;
  const note = failed > 0 ? ` (${failed} failed)` : "";
  return rest === 0 ? `${head}${note}` : `${head} and ${rest} more${note}`;
}

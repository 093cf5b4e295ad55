// Error reporting: errors only, scrubbed of user content, sent to the maker's crash-reporting
// service. Off unless the build supplies a reporting address, and always off in development
// builds; while off, everything here but the correlation ids does nothing.
import { engine } from "../engine/connection";
import { scrubContext, scrubEventPaths, scrubHeaders, scrubMessage, projectDigest, type TextScrubber } from "./scrub";

export interface Correlation {
  project_id?: string | null;
  transcript_id?: string | null;
  model_id?: string | null;
}

export interface ReportEvent {
  message?: string;
  exception?: { type: string; value: string; frames: number }[];
  extra?: Record<string, unknown>;
  tags?: Record<string, string>;
  request?: { headers?: Record<string, string>; data?: unknown; cookies?: unknown };
  release: string;
  environment: string;
  user?: { id: string };
}

export type ReportTransport = (address: string, event: ReportEvent) => Promise<void>;

const RELEASE = `tavro-client@${__TAVRO_VERSION__}`;

interface ReportingState {
  address: string | null;
  release: string;
  environment: string;
  userId: string | null;
  transport: ReportTransport;
  projectIds: () => readonly string[];
  scrubTexts: TextScrubber;
}

const engineScrubber: TextScrubber = async (texts) => {
  const answer = await engine().invoke<{ texts?: unknown } | null>("scrub_texts", { texts });
  if (!Array.isArray(answer?.texts)) throw new Error("scrub_texts gave no texts");
  return answer.texts as string[];
};

const fetchTransport: ReportTransport = async (address, event) => {
  await fetch(address, {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify(event),
    keepalive: true,
  });
};

const state: ReportingState = {
  address: null,
  release: RELEASE,
  environment: "alpha",
  userId: null,
  transport: fetchTransport,
  projectIds: () => [],
  scrubTexts: engineScrubber,
};

let correlation: Correlation = {};

function nonEmpty(value: string | null | undefined): string | undefined {
  return typeof value === "string" && value !== "" ? value : undefined;
}

export interface ReportingOptions {
  address?: string | null;
  development?: boolean;
  release?: string;
  environment?: string;
  transport?: ReportTransport;
  /** The project ids the page knows, so messages naming one send its digest instead. */
  projectIds?: () => readonly string[];
  /** Scrubs texts by the engine's rule (tests); by default the engine is asked. */
  scrubTexts?: TextScrubber;
}

/** Starts reporting; true when it is on. */
export function initErrorReporting(options: ReportingOptions = {}): boolean {
  const env = import.meta.env;
  const address = options.address !== undefined ? options.address : (env.VITE_REPORTING_ADDRESS as string | undefined) ?? null;
  const development = options.development ?? env.DEV;
  state.release = options.release ?? (env.VITE_REPORTING_RELEASE as string | undefined) ?? RELEASE;
  state.environment = options.environment ?? (env.VITE_REPORTING_ENVIRONMENT as string | undefined) ?? "alpha";
  if (options.transport) state.transport = options.transport;
  if (options.projectIds) state.projectIds = options.projectIds;
  if (options.scrubTexts) state.scrubTexts = options.scrubTexts;
  state.address = !development && address ? address : null;
  return state.address !== null;
}

export function reportingActive(): boolean {
  return state.address !== null;
}

/** Keeps the ids of the current assistant turn; reports are tagged with them while on. */
export function setCorrelation(ids: Correlation): void {
  correlation = {
    project_id: nonEmpty(ids.project_id) ?? null,
    transcript_id: nonEmpty(ids.transcript_id) ?? null,
    model_id: nonEmpty(ids.model_id) ?? null,
  };
}

/** The ids the cloud client adds to its paid calls (kept even while reporting is off). */
export function correlationBody(): { project_id?: string; transcript_id?: string } {
  const body: { project_id?: string; transcript_id?: string } = {};
  if (correlation.project_id) body.project_id = correlation.project_id;
  if (correlation.transcript_id) body.transcript_id = correlation.transcript_id;
  return body;
}

/**
 * Attributes later reports to the signed-in user, or to nobody. The access secret stays in the
 * engine, which sends the digest reports name the user by (the first 8 bytes of its SHA-256 in
 * hex) with every sign-in status.
 */
export function identifyUser(userId: string | null | undefined): void {
  state.userId = userId ?? null;
}

/** An event that says nothing: no message, and no exception worth reading. */
export function isEmptyEvent(event: Pick<ReportEvent, "message" | "exception">): boolean {
  if (nonEmpty(event.message?.trim())) return false;
  return !(event.exception ?? []).some(
    (e) => (e.type !== "" && e.type !== "Error") || e.value.trim() !== "" || e.frames > 0,
  );
}

/** The event as it may be sent, or null when it must be dropped. */
export function beforeSend(event: ReportEvent, projectIds: ReadonlyMap<string, string>): ReportEvent | null {
  if (isEmptyEvent(event)) return null;
  const out: ReportEvent = { ...event };
  if (out.message !== undefined) out.message = scrubMessage(out.message, projectIds);
  if (out.exception) {
    out.exception = out.exception.map((e) => ({ ...e, value: scrubMessage(e.value, projectIds) }));
  }
  if (out.request) {
    const request: NonNullable<ReportEvent["request"]> = {};
    if (out.request.headers) request.headers = scrubHeaders(out.request.headers);
    out.request = request;
  }
  if (out.extra) out.extra = scrubContext(out.extra, projectIds) as Record<string, unknown>;
  return out;
}

function frameCount(error: Error): number {
  return (error.stack ?? "").split("\n").filter((line) => /^\s*at\s|@/.test(line)).length;
}

async function digests(extraIds: readonly string[]): Promise<Map<string, string>> {
  const map = new Map<string, string>();
  for (const id of [...state.projectIds(), ...extraIds]) {
    if (id && !map.has(id)) map.set(id, await projectDigest(id));
  }
  return map;
}

/** Builds and sends one report. */
async function send(error: unknown, context: Record<string, unknown> | undefined): Promise<void> {
  const address = state.address;
  if (address === null) return;
  const event: ReportEvent = { release: state.release, environment: state.environment };
  if (error instanceof Error) {
    event.exception = [{ type: error.name, value: error.message, frames: frameCount(error) }];
  } else {
    event.message = typeof error === "string" ? error : String(error);
  }
  const tags: Record<string, string> = {};
  const ids = await digests(
    [correlation.project_id, context?.project_id].filter((v): v is string => typeof v === "string"),
  );
  if (correlation.project_id) tags.project_id = (ids.get(correlation.project_id) ?? "[project]").slice(0, 200);
  if (correlation.transcript_id) tags.transcript_id = correlation.transcript_id.slice(0, 200);
  if (correlation.model_id) tags.model_id = correlation.model_id.slice(0, 200);
  if (Object.keys(tags).length > 0) event.tags = tags;
  if (context) event.extra = context;
  if (state.userId) event.user = { id: state.userId };
  const ready = beforeSend(await scrubEventPaths(event, state.scrubTexts), ids);
  if (!ready) return;
  await state.transport(address, ready);
}

/** Reports a handled error with its context scrubbed; nothing while reporting is off. */
export function captureError(error: unknown, context?: Record<string, unknown>): void {
  if (!reportingActive()) return;
  send(error, context).catch(() => {
    // Reporting must never add a failure of its own.
  });
}

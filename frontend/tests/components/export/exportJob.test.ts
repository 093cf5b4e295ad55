import { afterEach, describe, expect, it } from "vitest";
import { formatEta, progressPercent, rateText, savedText, statusText } from "../../../src/components/export/progressText";
import { defaultExportStem, exportFileStem, startExport } from "../../../src/components/export/startExport";
import { EngineClient } from "../../../src/engine/client";
import { setEngine } from "../../../src/engine/connection";
import type { ExportJobSnapshot } from "../../../src/engine/exportJob";
import { platform } from "../../../src/platform";
import { useDialogs } from "../../../src/store/dialogs";
import { bindExportJob, IDLE_EXPORT_JOB, useExportJob } from "../../../src/store/exportJob";
import { useProjects } from "../../../src/store/projects";
import { fakeSockets } from "../../helpers/fakeSocket";

const SETTINGS = { resolution: "720p", quality: "low", fps: null } as const;

function snapshot(patch: Partial<ExportJobSnapshot>): ExportJobSnapshot {
  return { phase: "idle", fraction: null, etaSec: null, speed: 0, frame: 0, savedTo: null, error: null, startedAt: 0, jobId: null, ...patch };
}

function connected() {
  const fake = fakeSockets();
  const client = new EngineClient({ url: "ws://x/ws", socketFactory: fake.factory });
  setEngine(client);
  const unbind = bindExportJob(client);
  client.connect();
  const socket = fake.latest();
  socket.openAndAttach("/p/p1");
  return { client, socket, unbind };
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

afterEach(() => {
  setEngine(null);
  useExportJob.setState({ ...IDLE_EXPORT_JOB });
});

describe("export progress texts", () => {
  it("formats time left, rounding up first", () => {
    const cases: [number | null, string][] = [
      [45, "45s"],
      [59, "59s"],
      [59.2, "1m 00s"],
      [125, "2m 05s"],
      [0, "0s"],
      [null, ""],
      [-1, ""],
      [Number.POSITIVE_INFINITY, ""],
    ];
    for (const [seconds, text] of cases) expect(formatEta(seconds), String(seconds)).toBe(text);
  });

  it("tells an unknown position from zero, and counts done as 100 %", () => {
    expect(progressPercent({ phase: "rendering", fraction: null })).toBeNull();
    expect(statusText({ phase: "rendering", fraction: null })).toBe("Starting…");
    expect(statusText({ phase: "rendering", fraction: 0 })).toBe("0%");
    expect(statusText({ phase: "rendering", fraction: 0.426 })).toBe("43%");
    expect(progressPercent({ phase: "done", fraction: null })).toBe(100);
    expect(statusText({ phase: "preparing", fraction: null })).toBe("Preparing…");
    expect(rateText({ phase: "rendering", speed: 1.53, etaSec: 125 })).toBe("1.5× · 2m 05s left");
    expect(rateText({ phase: "rendering", speed: 0, etaSec: null })).toBe("");
    expect(rateText({ phase: "done", speed: 2, etaSec: 0 })).toBe("");
  });

  it("says where the file went", () => {
    expect(savedText("/home/me/Downloads/Holiday.mp4")).toBe("Saved to /home/me/Downloads/Holiday.mp4");
    expect(savedText("C:\\out\\a.mp4")).toBe("Saved to C:\\out\\a.mp4");
    expect(savedText("Holiday.mp4")).toBe("Saved Holiday.mp4 to Downloads.");
  });

  it("names the default export after the project folder", () => {
    expect(defaultExportStem("/home/me/ReelKite/projects/Holiday/")).toBe("Holiday");
    expect(defaultExportStem("C:\\Videos\\Trip ")).toBe("Trip");
    expect(defaultExportStem("")).toBe("tavro-export");
    expect(defaultExportStem("///")).toBe("tavro-export");
  });

  it("offers the project's own name, made safe, not the folder's id suffix", () => {
    const folder = "/home/me/ReelKite/projects/holiday_cut_59e16c";
    const cases: [string, string][] = [
      ["Holiday cut", "Holiday cut"],
      ["Trip: day 1/2", "Trip_ day 1_2"],
      ["", "holiday_cut_59e16c"],
    ];
    for (const [name, stem] of cases) {
      useProjects.setState({ active: { id: "p1", name, path: folder } as never, projects: [] });
      expect(exportFileStem("p1"), name).toBe(stem);
    }
  });
});

describe("export job", () => {
  it("mirrors the engine's job and cancels its queued encode", () => {
    const { socket, unbind } = connected();
    socket.emit("export_job", snapshot({ phase: "rendering", fraction: 0.5, speed: 2, jobId: "j7", startedAt: 5 }));
    const job = useExportJob.getState();
    expect(job).toMatchObject({ phase: "rendering", fraction: 0.5, jobId: "j7" });
    job.abort?.();
    expect(socket.last("export_cancel").args).toEqual({ jobId: "j7" });

    socket.emit("export_job", snapshot({ phase: "done", fraction: 1, savedTo: "/tmp/a.mp4", jobId: "j7" }));
    expect(useExportJob.getState().abort).toBeNull();
    // A late progress report cannot bring the finished job back.
    useExportJob.getState().update({ phase: "rendering", fraction: 0.9 });
    expect(useExportJob.getState()).toMatchObject({ phase: "done", fraction: 1 });
    unbind();
  });

  it("sends the dialog's settings, leaving the frame rate out for the project's own", async () => {
    const { socket, unbind } = connected();
    const started = startExport("p1", SETTINGS);
    await flush();
    expect(socket.last("export_start").args).toEqual({ projectId: "p1", resolution: "720p", quality: "low" });
    socket.reply(socket.last("export_start").id, { ok: false, error: "timeline is empty — add clips before rendering" });
    await started;
    expect(useExportJob.getState()).toMatchObject({ phase: "failed", error: "timeline is empty — add clips before rendering", abort: null });

    useExportJob.setState({ ...IDLE_EXPORT_JOB });
    const again = startExport("p1", { ...SETTINGS, fps: 25 });
    await flush();
    expect(socket.last("export_start").args).toMatchObject({ fps: 25 });
    socket.fail(socket.last("export_start").id, { message: "The project is closing.", expected: true });
    await again;
    expect(useExportJob.getState()).toMatchObject({ phase: "failed", error: "The project is closing." });
    unbind();
  });

  it("offers a free name and replaces an existing file only with the user's yes", async () => {
    const { socket, unbind } = connected();
    const saved = platform.name;
    const host = globalThis as { window?: unknown };
    platform.name = "desktop";
    host.window = { __HOST_INTERNALS__: { downloadsDir: "/home/u/Downloads" } };
    const answer = (kind: "text" | "confirm", value: string | boolean) => {
      const request = useDialogs.getState().queue.find((r) => r.kind === kind);
      expect(request, kind).toBeDefined();
      (request as { resolve(v: unknown): void }).resolve(value);
      useDialogs.setState({ queue: [] });
    };
    try {
      for (const replace of [false, true]) {
        useExportJob.setState({ ...IDLE_EXPORT_JOB });
        const started = startExport("p1", SETTINGS);
        await flush();
        expect(socket.last("export_free_path").args).toEqual({ projectId: "p1", folder: "/home/u/Downloads" });
        socket.reply(socket.last("export_free_path").id, { path: "/home/u/Downloads/Trip 2.mp4", filename: "Trip 2.mp4" });
        await flush();
        // Not the host's window: the path is typed in the page, no system chooser is asked.
        expect(socket.sent.some((f) => f.cmd === "dialog_save_file")).toBe(false);
        const offered = useDialogs.getState().queue.find((r) => r.kind === "text");
        expect(offered && offered.kind === "text" ? offered.initial : null).toBe("/home/u/Downloads/Trip 2.mp4");
        // The user types the name of the earlier export instead.
        answer("text", "/home/u/Downloads/Trip.mp4");
        await flush();
        const first = socket.last("export_start");
        expect(first.args).toMatchObject({ outputPath: "/home/u/Downloads/Trip.mp4" });
        expect(first.args).not.toHaveProperty("replace");
        socket.reply(first.id, { ok: false, exists: true, error: "'Trip.mp4' already exists." });
        await flush();
        answer("confirm", replace);
        await flush();
        if (!replace) {
          await started;
          expect(socket.last("export_start").id).toBe(first.id);
          expect(useExportJob.getState().phase).toBe("cancelled");
          continue;
        }
        const second = socket.last("export_start");
        expect(second.id).not.toBe(first.id);
        expect(second.args).toMatchObject({ outputPath: "/home/u/Downloads/Trip.mp4", replace: true });
        socket.reply(second.id, { ok: true, status: "exporting", job_id: "j3", queue_position: 0 });
        await started;
      }
    } finally {
      platform.name = saved;
      delete host.window;
      unbind();
    }
  });

  it("cancels the encode the tool queued when Cancel came before the tool answered", async () => {
    const { socket, unbind } = connected();
    const started = startExport("p1", SETTINGS);
    await flush();
    expect(useExportJob.getState().phase).toBe("preparing");
    useExportJob.getState().abort?.();
    expect(socket.sent.some((f) => f.cmd === "export_cancel")).toBe(false);

    socket.reply(socket.last("export_start").id, { ok: true, status: "exporting", job_id: "j9", queue_position: 0 });
    await flush();
    expect(socket.last("export_cancel").args).toEqual({ jobId: "j9" });
    socket.reply(socket.last("export_cancel").id, { cancelled: true });
    await started;
    unbind();
  });

  it("starts nothing while an export runs", async () => {
    const { socket, unbind } = connected();
    socket.emit("export_job", snapshot({ phase: "preparing", jobId: "j1" }));
    await startExport("p1", SETTINGS);
    await startExport(null, SETTINGS);
    expect(socket.sent.some((f) => f.cmd === "export_start")).toBe(false);
    unbind();
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setEngine } from "../../src/engine/connection";
import {
  bytesToBase64,
  filesFromItems,
  importFile,
  importPaths,
  importPastedItems,
  SPOOL_CHUNK_BYTES,
  unknownKindText,
  uploadFiles,
  type ItemLike,
} from "../../src/lib/upload";
import { useImportJobs } from "../../src/store/importJobs";
import { useProjectNotice } from "../../src/store/projectNotice";
import { scriptedEngine } from "./scriptedEngine";

beforeEach(() => {
  useProjectNotice.setState({ message: null, projectId: null });
  useImportJobs.setState({ jobs: [] });
});
afterEach(() => {
  setEngine(null);
  vi.useRealTimers();
});

function item(type: string, name: string | null): ItemLike {
  return { kind: "file", type, getAsFile: () => (name === null ? null : new File(["x"], name, { type })) };
}

describe("files from clipboard and drop items", () => {
  it("prefers a video over its preview still, names nameless files by type and drops unknown types", () => {
    vi.useFakeTimers();
    vi.setSystemTime(1_700_000_000_000);
    const cases: { items: ItemLike[]; names: string[] }[] = [
      { items: [item("image/jpeg", "frame.jpg"), item("video/mp4", "clip.mp4")], names: ["clip.mp4"] },
      { items: [item("image/png", "")], names: ["paste-1700000000000-0.png"] },
      // A name that carries no extension gets the type's; the subtype itself never becomes one.
      { items: [item("video/quicktime", "Movie")], names: ["paste-1700000000000-0.mov"] },
      { items: [item("video/x-matroska", "")], names: [] },
      { items: [item("application/pdf", "notes.pdf"), { kind: "string", type: "text/plain", getAsFile: () => null }], names: [] },
      // An item that yields no file is skipped, and the still is used when nothing richer exists.
      { items: [item("video/mp4", null), item("image/png", "still.png")], names: ["still.png"] },
    ];
    for (const { items, names } of cases) expect(filesFromItems(items).map((f) => f.name)).toEqual(names);
  });

  it("refuses a pasted file of an unknown kind with the accepted list, and leaves a plain text paste alone", async () => {
    scriptedEngine(() => {
      throw new Error("no command expected");
    });
    expect(importPastedItems("p1", [{ kind: "string", type: "text/plain", getAsFile: () => null }])).toBeNull();
    await importPastedItems("p1", [item("application/pdf", "notes.pdf")]);
    expect(useProjectNotice.getState().message).toBe(`Couldn't import notes.pdf: ${unknownKindText("notes.pdf")}`);
    expect(unknownKindText("notes.pdf")).toContain("video (mp4, m4v, mov, webm, mkv, avi)");
  });
});

describe("linking paths", () => {
  it("links the paths in one call, reports the one failure by name and follows byte progress", async () => {
    const seenJobs: unknown[] = [];
    const { sent } = scriptedEngine((cmd, args, channel) => {
      expect(cmd).toBe("library_import_paths");
      const paths = args.paths as string[];
      channel({ path: "/m/a.mp4", read: 8, total: 16 });
      seenJobs.push(structuredClone(useImportJobs.getState().jobs));
      const ok = paths.filter((p) => p !== "/m/b.mp4");
      return {
        imported: ok.map((path) => ({ path, name: path.split("/").pop(), rel: `library/${path.split("/").pop()}`, id: `media_${path.split("/").pop()}` })),
        failed: [{ path: "/m/b.mp4", name: "b.mp4", error: "the file could not be read" }],
        notice: null,
      };
    });

    const done = await importPaths("p1", ["/m/a.mp4", "/m/b.mp4", "/m/c.mp4"]);
    expect(done.map((u) => u.id)).toEqual(["media_a.mp4", "media_c.mp4"]);
    expect(sent.map((s) => [s.args.paths, s.args.mode])).toEqual([[["/m/a.mp4", "/m/b.mp4", "/m/c.mp4"], "link"]]);
    expect(useProjectNotice.getState().message).toBe("Couldn't import b.mp4: the file could not be read");
    expect(useImportJobs.getState().jobs).toEqual([]);
    expect(seenJobs[0]).toEqual([
      { path: "/m/a.mp4", name: "a.mp4", fraction: 0.5, phase: "reading" },
      { path: "/m/b.mp4", name: "b.mp4", fraction: null, phase: "reading" },
      { path: "/m/c.mp4", name: "c.mp4", fraction: null, phase: "reading" },
    ]);
  });

  it("names every failed file and the last reason when several fail", async () => {
    scriptedEngine((_cmd, args) => {
      const paths = args.paths as string[];
      return { imported: [], failed: paths.map((path) => ({ path, name: "", error: `no ${path}` })), notice: null };
    });
    await importPaths("p1", ["/m/a.txt", "/m/b.mp4"]);
    expect(useProjectNotice.getState().message).toBe("Couldn't import 2 files (a.txt, b.mp4): no /m/b.mp4");
  });
});

describe("copying browser-level files", () => {
  it("sends a file in 8 MiB chunks that put its bytes back together", async () => {
    const chunks: string[] = [];
    const { sent } = scriptedEngine((cmd, args) => {
      if (cmd === "library_import_bytes_begin") return { uploadId: "u1" };
      if (cmd === "library_import_bytes_chunk") {
        chunks.push(args.data as string);
        return { received: 0 };
      }
      return { path: "/p/library/media_x.mp4", name: "take.mp4", rel: "library/media_x.mp4", id: "media_x" };
    });
    const bytes = new Uint8Array(SPOOL_CHUNK_BYTES + 1000);
    for (let i = 0; i < bytes.length; i += 4096) bytes[i] = (i / 4096) % 251;
    bytes[bytes.length - 1] = 7;

    const uploaded = await importFile("p1", new File([bytes], "take.mp4", { type: "video/mp4" }));
    expect(uploaded.id).toBe("media_x");
    expect(sent[0]).toEqual({ cmd: "library_import_bytes_begin", args: { projectId: "p1", name: "take.mp4", mimeType: "video/mp4" } });
    expect(sent.at(-1)?.cmd).toBe("library_import_bytes_end");
    expect(chunks).toHaveLength(2);
    const joined = Buffer.concat(chunks.map((c) => Buffer.from(c, "base64")));
    expect(joined.equals(Buffer.from(bytes))).toBe(true);
  }, 30_000);

  it("refuses unknown kinds before sending a byte, and goes on with the rest of the batch", async () => {
    const { sent } = scriptedEngine((cmd) => {
      if (cmd === "library_import_bytes_begin") return { uploadId: "u2" };
      if (cmd === "library_import_bytes_chunk") return { received: 1 };
      return { path: "/p/library/media_y.png", name: "ok.png", rel: "library/media_y.png", id: "media_y" };
    });
    const done = await uploadFiles("p1", [
      new File(["%PDF"], "notes.pdf", { type: "application/pdf" }),
      new File(["png"], "ok.png", { type: "image/png" }),
    ]);
    expect(done.map((u) => u.id)).toEqual(["media_y"]);
    expect(sent.filter((s) => s.cmd === "library_import_bytes_begin").map((s) => s.args.name)).toEqual(["ok.png"]);
    expect(useProjectNotice.getState().message).toBe(`Couldn't import notes.pdf: ${unknownKindText("notes.pdf")}`);
  });
});

describe("base64 of chunks", () => {
  it("matches the platform's encoding at every padding length", () => {
    for (const length of [0, 1, 2, 3, 4, 5, 255]) {
      const bytes = Uint8Array.from({ length }, (_, i) => (i * 37 + 250) % 256);
      expect(bytesToBase64(bytes)).toBe(Buffer.from(bytes).toString("base64"));
    }
  });
});

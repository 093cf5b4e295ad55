import { describe, expect, it } from "vitest";
import type { ProjectListEntry } from "../../src/engine/projects";
import {
  nameFromDescription,
  projectFolderIn,
  projectNameProblem,
  safeFileName,
  saveAsDefault,
  sortRecent,
  timeAgo,
} from "../../src/lib/projectNames";

describe("project names", () => {
  it.each([
    ["two sentences name the project after the first", "Cut my podcast. Add captions too.", "Cut my podcast"],
    ["a question mark ends the first sentence", "Can you trim it? Then export", "Can you trim it"],
    ["a line break ends it", "Trailer\nwith music", "Trailer"],
    ["60 characters become 45 and an ellipsis", "a".repeat(60), `${"a".repeat(45)}…`],
    ["48 characters stay whole", "b".repeat(48), "b".repeat(48)],
    ["nothing before the full stop", ". rest", "Untitled"],
  ])("%s", (_what, description, name) => {
    expect(nameFromDescription(description)).toBe(name);
  });

  it.each([
    [".", 'A project can\'t be called "." or "..".'],
    ["..", 'A project can\'t be called "." or "..".'],
    ["  ..  ", 'A project can\'t be called "." or "..".'],
    ["Trailer.", "A project name can't end with a dot or a space."],
    ["Trailer...", "A project name can't end with a dot or a space."],
    ["Trailer ", "A project name can't end with a dot or a space."],
    ["   ", "Enter a name for the project."],
    ["Trailer v1.2 final", null],
    ["..hidden name", null],
  ])("the name %j is %s", (name, problem) => {
    expect(projectNameProblem(name)).toBe(problem);
  });

  it("builds a new project's own folder inside the chosen one", () => {
    expect(projectFolderIn("C:\\Users\\me\\Videos\\", "Ep: one")).toBe("C:\\Users\\me\\Videos/Ep_ one");
    expect(projectFolderIn("/home/me/Videos//", "Trailer")).toBe("/home/me/Videos/Trailer");
    // A name can never climb out of the chosen folder.
    expect(projectFolderIn("/home/me", "../../etc")).toBe("/home/me/.._.._etc");
  });

  it("proposes Save As beside the project's folder, a full path the typed question accepts", () => {
    expect(saveAsDefault("Holiday: 2026", "/home/me/.local/share/ReelKite/projects/holiday_6da3e4/")).toBe(
      "/home/me/.local/share/ReelKite/projects/Holiday_ 2026",
    );
    expect(saveAsDefault("Holiday", undefined)).toBe("Holiday");
  });

  it("offers a bundle name with unsafe characters replaced and blanks kept", () => {
    expect(`${safeFileName("My/show: take 2")}.reelkite.zip`).toBe("My_show_ take 2.reelkite.zip");
    expect(safeFileName("///")).toBe("_");
    expect(safeFileName("   ")).toBe("project");
  });
});

describe("recent projects", () => {
  const now = Date.parse("2026-05-01T12:00:00Z");
  it.each([
    ["90 seconds ago", now - 90_000, "2m ago"],
    ["20 seconds ago", now - 20_000, "just now"],
    ["36 hours ago", now - 36 * 3_600_000, "2d ago"],
    ["5 hours ago", now - 5 * 3_600_000, "5h ago"],
  ])("a project opened %s shows %s", (_what, at, label) => {
    expect(timeAgo(new Date(at).toISOString(), now)).toBe(label);
  });

  it("shows nothing for a missing or unreadable date", () => {
    expect(timeAgo(null, now)).toBe("");
    expect(timeAgo("yesterday-ish", now)).toBe("");
  });

  it("sorts newest first", () => {
    const entry = (id: string, lastOpenedAt: string | null): ProjectListEntry => ({ id, name: id, path: "", lastOpenedAt });
    const sorted = sortRecent([
      entry("old", "2026-01-01T00:00:00Z"),
      entry("new", "2026-04-01T00:00:00Z"),
      entry("mid", "2026-02-01T00:00:00Z"),
    ]);
    expect(sorted.map((e) => e.id)).toEqual(["new", "mid", "old"]);
  });
});

import { afterEach, describe, expect, it } from "vitest";
import { isCommandAvailable, registerCommand, runCommand, useCommandBus } from "../../src/lib/commandBus";
import { folderOf } from "../../src/lib/exportDir";

afterEach(() => useCommandBus.setState({ commands: {} }));

describe("command bus", () => {
  it("runs a registered command and treats an unregistered one as unavailable", async () => {
    let runs = 0;
    expect(isCommandAvailable("editor.undo")).toBe(false);
    expect(await runCommand("editor.undo")).toBe(false);
    const stop = registerCommand("editor.undo", { run: () => void runs++ });
    expect(await runCommand("editor.undo")).toBe(true);
    stop();
    expect(await runCommand("editor.undo")).toBe(false);
    expect(runs).toBe(1);
  });

  it("never throws at the caller, and a disabled or faulty predicate means unavailable", async () => {
    registerCommand("editor.copy", { run: () => Promise.reject(new Error("boom")) });
    registerCommand("editor.paste", { run: () => {}, enabled: () => false });
    registerCommand("editor.cut", {
      run: () => {},
      enabled: () => {
        throw new Error("no selection store");
      },
    });
    expect(await runCommand("editor.copy")).toBe(false);
    expect(isCommandAvailable("editor.paste")).toBe(false);
    expect(isCommandAvailable("editor.cut")).toBe(false);
  });

  it("a stale unregister does not remove a newer registration", () => {
    const stopOld = registerCommand("editor.redo", { run: () => {} });
    registerCommand("editor.redo", { run: () => {} });
    stopOld();
    expect(isCommandAvailable("editor.redo")).toBe(true);
  });
});

describe("last export folder", () => {
  it.each([
    ["a bare file name", "video.mp4", null],
    ["a file at the root", "/video.mp4", null],
    ["a Windows path", "C:\\Users\\me\\Videos\\cut.mp4", "C:\\Users\\me\\Videos"],
    ["a POSIX path", "/home/me/Videos/cut.mp4", "/home/me/Videos"],
  ])("%s", (_what, path, folder) => {
    expect(folderOf(path)).toBe(folder);
  });
});

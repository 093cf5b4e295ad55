import { describe, expect, it } from "vitest";
import { detectPlatform, inDesktopShell, platform } from "../src/platform";

describe("platform detection", () => {
  it.each([
    ["no window", undefined, "web"],
    ["a plain browser window", {}, "web"],
    ["the host's internals", { __HOST_INTERNALS__: { platform: "linux", version: "0.12.1" } }, "desktop"],
    ["the host's page interface", { __HOST__: {} }, "desktop"],
    ["a global set to null", { __HOST_INTERNALS__: null as never }, "web"],
  ])("%s is %s", (_what, win, name) => {
    const detected = detectPlatform(win);
    expect(detected.name).toBe(name);
    const desktop = name === "desktop";
    expect(inDesktopShell(win)).toBe(desktop);
    expect(detected.capabilities).toEqual({ localTools: desktop, fileSystem: desktop });
  });

  it("is detected once at load: a test run without the host's globals is on the web", () => {
    expect(platform.name).toBe("web");
  });
});

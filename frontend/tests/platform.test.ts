import { describe, expect, it } from "vitest";
import { detectPlatform, inDesktopShell, platform } from "../src/platform";

describe("platform detection", () => {
  const internals = { platform: "linux", version: "0.12.1" };
  it.each([
    ["no window", undefined, "web", false],
    ["a plain browser window", {}, "web", false],
    ["a browser at the host's address (its internals)", { __HOST_INTERNALS__: internals }, "desktop", false],
    ["the host's page interface", { __HOST__: {} }, "desktop", false],
    ["the host's own window", { __HOST_INTERNALS__: internals, __HOST__: { window: true } }, "desktop", true],
    ["a global set to null", { __HOST_INTERNALS__: null as never }, "web", false],
  ])("%s is %s", (_what, win, name, inWindow) => {
    const detected = detectPlatform(win);
    expect(detected.name).toBe(name);
    expect(detected.inWindow).toBe(inWindow);
    const desktop = name === "desktop";
    expect(inDesktopShell(win)).toBe(desktop);
    expect(detected.capabilities).toEqual({ localTools: desktop, fileSystem: desktop });
  });

  it("is detected once at load: a test run without the host's globals is on the web", () => {
    expect(platform.name).toBe("web");
  });
});

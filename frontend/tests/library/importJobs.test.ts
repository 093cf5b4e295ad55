import { beforeEach, describe, expect, it } from "vitest";
import { useImportJobs, withImportJob } from "../../src/store/importJobs";

beforeEach(() => useImportJobs.setState({ jobs: [] }));

const job = (path: string) => useImportJobs.getState().jobs.find((j) => j.path === path);

describe("import jobs", () => {
  it("moves a job from unknown to a fraction to analysing, and ignores reports nobody asked for", () => {
    const jobs = useImportJobs.getState();
    jobs.begin("C:\\clips\\a.mp4", "a.mp4");
    expect(job("C:/clips/a.mp4")).toEqual({ path: "C:/clips/a.mp4", name: "a.mp4", fraction: null, phase: "reading" });

    const cases: [number, number, number | null, string][] = [
      [0, 0, null, "reading"], // total unknown
      [4, 16, 0.25, "reading"],
      [20, 16, 1, "analysing"], // over-reporting is capped
      [16, 16, 1, "analysing"],
    ];
    for (const [read, total, fraction, phase] of cases) {
      jobs.progress("C:/clips/a.mp4", read, total);
      expect(job("C:/clips/a.mp4")).toMatchObject({ fraction, phase });
    }

    jobs.progress("/elsewhere/b.mp4", 1, 2);
    expect(useImportJobs.getState().jobs).toHaveLength(1);
  });

  it("shows one job for two imports of the same path, gone when the first finishes, also on failure", async () => {
    const releases: (() => void)[] = [];
    const work = () => new Promise<void>((r) => releases.push(r));
    const first = withImportJob("/m/a.mov", work);
    const second = withImportJob("/m/a.mov", work);
    expect(useImportJobs.getState().jobs.map((j) => j.name)).toEqual(["a.mov"]);
    releases[0]!();
    await first;
    expect(useImportJobs.getState().jobs).toEqual([]);
    releases[1]!();
    await second;

    await expect(withImportJob("/m/b.mov", () => Promise.reject(new Error("unreadable")))).rejects.toThrow("unreadable");
    expect(useImportJobs.getState().jobs).toEqual([]);
  });
});

// The export tool on a real project folder with Debian's ffmpeg: the branded file landing in
// Downloads under a free name, the queue running one encode at a time in submission order,
// cancellation leaving nothing behind, and the refusals that stop an export before it is queued.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "../media/media_files.h"
#include "../project/harness.h"
#include "contract/catalog.h"
#include "jobs/ledger.h"
#include "jobs/notes.h"
#include "lib/process.h"
#include "project/coordinator.h"
#include "store/session.h"
#include "system/host_fs.h"
#include "timeline/document_json.h"
#include "tools/export/export_tools.h"
#include "tools/export/queue.h"
#include "tools/export/render_run.h"

namespace rk::exporting {
namespace {

namespace fs = std::filesystem;
using rk::testing::readFile;
using rk::testing::writeFile;

// Runs the export tools on a real project folder with real ffmpeg and ffprobe processes. SetUp
// creates the folders, a two-second clip and a timeline, registers the tools and records the
// queue's progress reports. A test calls tool, which answers with a job id or an error, then
// waitForExports pumps the harness until the queue settles, and record, durationOf and leftovers
// read the outcome from disk. The queue, the job ledger and the notes outlive a single test, which
// is why both SetUp and TearDown reset state.
struct ExportRunTest : ::testing::Test {
  // The order of these members matters: the harness takes the pool's address and the registry
  // takes the contract. Members are destroyed in reverse, so each user goes before what it uses.
  WorkerPool pool{2};
  project::testing::Harness h{&pool};
  rk::testing::ScratchDir scratch;
  rk::testing::SystemHelpers helpers;
  contract::ToolContract contract{h.executor(), []() -> Task<Json> { co_return Json::object(); },
                                  [](const std::string&) {}};
  tools::ClientToolRegistry registry{contract};
  std::shared_ptr<tools::ToolServices> services = std::make_shared<tools::ToolServices>();
  std::string dir, downloads;
  std::vector<std::pair<std::string, RenderProgress>> progress;

  void SetUp() override {
    // No project.json is written, so the default export name comes from this folder: Holiday.mp4.
    dir = scratch / "projects/Holiday";
    downloads = scratch / "home/Downloads";
    fs::create_directories(dir + "/internals");
    fs::create_directories(dir + "/library");
    // Must exist, or a default export would land in the project's cache instead.
    fs::create_directories(downloads);
    ::setenv("HOME", (scratch / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (scratch / "config").c_str(), 1);
    // Points the brand lookup at the build tree; a test may override it again, and TearDown
    // removes the override.
    setBundledResourceRoot(std::string(RK_BINARY_DIR) + "/bin/resources");
    // Jobs and notes of an earlier test would otherwise be counted in this one.
    jobs::forgetProjectJobsForTests();
    jobs::resetJobNotesForTests();
    services->fs = std::make_shared<HostFs>();
    services->workers = &pool;
    services->editor = h.executor();
    registerExportTools(registry);
    // Reports are kept in arrival order, across jobs; the tests use that order to tell which
    // encode ran when. The listener captures this, so TearDown has to remove it.
    exportQueue().setProgressListener([this](const std::string& id, const RenderProgress& p,
                                             double) { progress.emplace_back(id, p); });
    rk::testing::makeVideo(dir + "/library/clip.mp4", 2, true, "320x240");
    placeClip("library/clip.mp4", 60);
  }
  void TearDown() override {
    exportQueue().setProgressListener({});
    setBundledResourceRoot(std::nullopt);
    jobs::resetJobNotesForTests();
    jobs::forgetProjectJobsForTests();
  }

  // Replaces the whole timeline with a single clip c1 on a 320x240 canvas at 30 fps. frames sets
  // both the source range and the length on the track, so 60 means two seconds. ref may be a path
  // in the project or the id of a library entry.
  void placeClip(const std::string& ref, int frames) {
    timeline::Timeline t = timeline::emptyTimeline(320, 240, 30);
    t.tracks = timeline::starterTracks();
    timeline::Clip c;
    c.id = "c1";
    c.kind = "video";
    c.media_ref = ref;
    c.source_in = 0;
    c.source_out = frames;
    c.timeline_in = 0;
    c.timeline_out = frames;
    t.tracks[0].clips.push_back(c);
    // Written straight to disk, not through the edit engine, so the next export call picks it up
    // from the file.
    writeFile(dir + "/internals/timeline.json", timeline::writeTimelineText(t));
  }

  tools::ToolContextPtr ctx() {
    auto c = std::make_shared<tools::ClientToolContext>("Holiday",
                                                        ProjectStoreAccess(dir, services->fs));
    c->runner = std::make_shared<SidecarCommandRunner>(helpers.dir);
    c->services = services;
    return c;
  }
  // Waits for the call itself (its file work and probes share the pool with a running encode).
  Json tool(const std::string& name, Json args) {
    auto call = h.start(registry.run(name, std::move(args), ctx()));
    // The limit keeps a call that never answers from spinning in this loop forever.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!call.ready() && std::chrono::steady_clock::now() < deadline) h.settle();
    return h.get(call);
  }
  // Pumps the harness rather than sleeping, since the queue's continuations run on its executor. A
  // failed ASSERT returns from this helper only, so the calling test goes on to its own checks.
  void waitForExports() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    auto settled = exportQueue().whenSettled();
    while (!settled.ready() && std::chrono::steady_clock::now() < deadline) h.settle();
    ASSERT_TRUE(settled.ready()) << "exports still running";
  }
  jobs::JobRecord record(const std::string& id) {
    auto opening = h.start(jobs::openProjectJobs(ProjectStoreAccess(dir, services->fs)));
    while (!opening.ready()) h.settle();
    auto ledger = opening.get();
    // An unknown id gives an empty record, not an error, so a missing job shows up as a mismatch
    // in status or label.
    return ledger->find(id).value_or(jobs::JobRecord{});
  }
  // ffprobe is told to print the bare number. A failed probe gives -1, which is outside the
  // tolerance of the lengths expected here.
  static double durationOf(const std::string& path) {
    const auto o = runProcess(
        ProcessSpec{"ffprobe",
                    {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path},
                    std::nullopt,
                    true});
    return o.exitCode == 0 ? std::atof(o.out.c_str()) : -1;
  }
  static std::vector<std::string> leftovers(const std::string& folder, const std::string& part) {
    std::vector<std::string> out;
    // With the error code a missing folder gives an empty list instead of an exception, so "no
    // leftovers" also holds where the folder was never created.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
      if (e.path().filename().string().find(part) != std::string::npos)
        out.push_back(e.path().filename().string());
    return out;
  }
};

TEST_F(ExportRunTest, BrandedExportLandsInDownloadsUnderAFreeName) {
  // The expected four seconds include the end card, so without the built assets the rest of the
  // test would mean nothing.
  ASSERT_TRUE(bundledBrandDir()) << "brand assets not built";
  Json r = tool("export", Json::object());
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["status"], "exporting");
  // 0 means nothing is ahead of it, so the job starts at once; a waiting job starts counting from
  // 1.
  EXPECT_EQ(r["queue_position"], 0);
  EXPECT_EQ(r["format"], "mp4");
  EXPECT_EQ(r["saved_to"], "Holiday.mp4");
  EXPECT_EQ(r["note"], "Saving to your Downloads folder.");
  EXPECT_DOUBLE_EQ(r["duration_s"].get<double>(), 4.0);  // two seconds plus the end card
  const std::string jobId = r["job_id"];
  waitForExports();

  const std::string out = downloads + "/Holiday.mp4";
  ASSERT_TRUE(fs::exists(out));
  // The answer's duration is computed and compared closely, while the length of the encoded file
  // is measured and gets a tolerance.
  EXPECT_NEAR(durationOf(out), 4.0, 0.25);
  // Neither the staging file beside the destination nor the render's scratch folder may remain
  // after a finished export.
  EXPECT_TRUE(leftovers(downloads, ".part-").empty());
  EXPECT_TRUE(leftovers(dir + "/internals/cache/renderer", "caps-").empty());
  ASSERT_FALSE(progress.empty());
  // The last report must belong to this job and be the final one, so progress does not stop short
  // of done.
  EXPECT_EQ(progress.back().first, jobId);
  EXPECT_TRUE(progress.back().second.done);

  const jobs::JobRecord rec = record(jobId);
  EXPECT_EQ(rec.kind, "export");
  EXPECT_EQ(rec.status, "done");
  EXPECT_EQ(rec.label, "the export Holiday.mp4");
  const auto notes = jobs::pendingJobNotes(dir);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].detail, "saved as Holiday.mp4");

  // The first file now occupies Holiday.mp4, so the same call has to move on to the next free name
  // and leave the first file in place.
  r = tool("export", Json::object());
  EXPECT_EQ(r["saved_to"], "Holiday 2.mp4");
  waitForExports();
  EXPECT_TRUE(fs::exists(downloads + "/Holiday 2.mp4"));
  EXPECT_TRUE(fs::exists(out));
}

// The export's length is the timeline's plus the card's own: a one-second card gives a
// three-second export of a two-second timeline, answered and written so.
TEST_F(ExportRunTest, TheExportRunsToTheEndOfTheCardsOwnLength) {
  const std::string built = std::string(RK_BINARY_DIR) + "/bin/resources/brand";
  const std::string brand = scratch / "resources/brand";
  fs::create_directories(brand);
  // A card is made for each of the three ratios, so the test does not depend on which one the
  // exporter picks; only the watermarks come from the build.
  for (const char* ratio : {"16x9", "1x1", "9x16"}) {
    const std::string watermark = std::string("watermark-") + ratio + ".png";
    fs::copy_file(built + "/" + watermark, brand + "/" + watermark);
    rk::testing::makeVideo(brand + "/endcard-" + ratio + ".mp4", 1, false, "320x180");
  }
  // Must come before the export call, because SetUp pointed the lookup at the built cards.
  setBundledResourceRoot(scratch / "resources");
  Json r = tool("export", Json::object());
  ASSERT_EQ(r["ok"], true) << r.dump();
  // Two seconds of timeline plus the one-second card; an answer of 4 would mean that the built
  // card's length was assumed.
  EXPECT_NEAR(r["duration_s"].get<double>(), 3.0, 0.05);
  waitForExports();
  const std::string out = downloads + "/Holiday.mp4";
  ASSERT_TRUE(fs::exists(out));
  EXPECT_NEAR(durationOf(out), 3.0, 0.1);
}

// The mean of one frame's luma at the given second, 0 to 255.
double meanLuma(const std::string& path, double second) {
  // Raw gray output is one byte per pixel, so the output's size is the number of pixels and serves
  // as the divisor below. A failed run gives -1, which cannot pass a brightness check.
  const auto o =
      runProcess(ProcessSpec{"ffmpeg",
                             {"-v", "error", "-ss", std::to_string(second), "-i", path, "-frames:v",
                              "1", "-f", "rawvideo", "-pix_fmt", "gray", "-"},
                             std::nullopt,
                             true});
  if (o.exitCode != 0 || o.out.empty()) return -1;
  double sum = 0;
  // Read as unsigned because plain char may be signed, and pixels brighter than 127 would then
  // count as negative.
  for (unsigned char c : o.out) sum += c;
  return sum / static_cast<double>(o.out.size());
}

TEST_F(ExportRunTest, AGradedClipExportsWithItsLookInThePixels) {
  // A black clip through an inverting LUT comes out white: the grade reached the encode.
  rk::testing::ffmpeg({"-f", "lavfi", "-i", "color=c=black:size=320x240:rate=30:duration=2",
                       "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset", "ultrafast",
                       dir + "/library/black.mp4"});
  // Eight corners of a two-point cube, with red varying fastest. Each line is one minus its
  // corner: the first, for black, is 1 1 1 and the last, for white, is 0 0 0.
  writeFile(dir + "/library/invert.cube",
            "LUT_3D_SIZE 2\n1 1 1\n0 1 1\n1 0 1\n0 0 1\n1 1 0\n0 1 0\n1 0 0\n0 0 0\n");
  placeClip("library/black.mp4", 60);
  // placeClip writes a clip without a grade, so the timeline is read back, given the LUT by its
  // path within the project, and saved again.
  timeline::Timeline t = timeline::readTimelineText(readFile(dir + "/internals/timeline.json"));
  t.tracks[0].clips[0].color = timeline::JsonValue::parse(R"({"lut":"library/invert.cube"})");
  writeFile(dir + "/internals/timeline.json", timeline::writeTimelineText(t));

  const std::string outDir = scratch / "out";
  fs::create_directories(outDir);
  Json r = tool("export", {{"output_path", outDir + "/graded.mp4"}});
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_TRUE(r["warnings"].empty()) << r.dump();
  waitForExports();
  EXPECT_EQ(record(r["job_id"]).status, "done") << record(r["job_id"]).error.value_or("");
  ASSERT_TRUE(fs::exists(outDir + "/graded.mp4"));
  // Inverted black should come out near 255; the margin leaves room for the watermark and for
  // losses in encoding. Second 1.0 lies within the two-second clip, ahead of the end card.
  EXPECT_GT(meanLuma(outDir + "/graded.mp4", 1.0), 200);
}

TEST_F(ExportRunTest, OneEncodeAtATimeInOrderAndCancelLeavesNothing) {
  const std::string outDir = scratch / "out";
  fs::create_directories(outDir);
  // The first encode is long enough to still be running while the others queue, however fast or
  // busy the machine (each export call also reads the watermark through ffmpeg before it
  // answers); each export keeps the timeline of its call, so the ones that run after it are short.
  rk::testing::makeVideo(dir + "/library/long.mp4", 40, true, "640x480");
  // 1200 frames at 30 fps use the whole 40 seconds of the source.
  placeClip("library/long.mp4", 1200);
  Json a = tool("export", {{"output_path", outDir + "/a.mp4"}});
  placeClip("library/long.mp4", 30);
  Json b = tool("export", {{"output_path", outDir + "/b.mp4"}});
  Json c = tool("export", {{"output_path", outDir + "/c.mp4"}});
  ASSERT_EQ(a["ok"], true) << a.dump();
  // With a running, b has one job ahead of it and c has two.
  EXPECT_EQ(b["status"], "queued");
  EXPECT_EQ(b["queue_position"], 1);
  EXPECT_EQ(c["queue_position"], 2);
  // The note about the Downloads folder belongs to default destinations, and this path was given
  // explicitly.
  EXPECT_FALSE(a.contains("note"));
  // The same destination while it is reserved is refused rather than raced.
  EXPECT_EQ(tool("export", {{"output_path", outDir + "/A.mp4"}})["error"],
            "an export to A.mp4 is already queued or running; wait for it or choose another name.");

  // Called without an action, the tool lists the exports, in the order they were submitted.
  Json list = tool("manage_exports", Json::object())["exports"];
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["state"], "running");
  EXPECT_EQ(list[1]["state"], "queued");
  EXPECT_EQ(list[1]["filename"], "b.mp4");

  // A queued export cancelled never starts.
  EXPECT_EQ(tool("manage_exports", {{"action", "cancel"}, {"job_id", b["job_id"]}})["cancelled"],
            true);
  h.settle();
  // The ledger has no separate status for a cancelled job: it is stored as failed, and the error
  // text tells it apart.
  EXPECT_EQ(record(b["job_id"]).status, "failed");
  EXPECT_EQ(record(b["job_id"]).error, std::string(EXPORT_CANCELLED));
  waitForExports();

  // a ran to the end before c started.
  std::vector<std::string> order;
  // Collapses runs of reports from one job: a a a c c becomes a c. Two encodes at once could give
  // a c a c, and a report from b would add a third id, so either would fail the comparison.
  for (const auto& [id, p] : progress)
    if (order.empty() || order.back() != id) order.push_back(id);
  EXPECT_EQ(order, (std::vector<std::string>{a["job_id"], c["job_id"]}));
  EXPECT_TRUE(fs::exists(outDir + "/a.mp4"));
  EXPECT_TRUE(fs::exists(outDir + "/c.mp4"));
  EXPECT_FALSE(fs::exists(outDir + "/b.mp4"));
  // Cancelling a finished job is answered with false and a note, not with an error.
  Json again = tool("manage_exports", {{"action", "cancel"}, {"job_id", a["job_id"]}});
  EXPECT_EQ(again["cancelled"], false);
  EXPECT_EQ(again["note"], "that export had already finished; nothing to cancel");

  // A running encode cancelled: ffmpeg is killed and no file, whole or partial, is left.
  placeClip("library/long.mp4", 1200);
  Json d = tool("export", {{"output_path", outDir + "/d.mp4"}});
  ASSERT_EQ(d["ok"], true) << d.dump();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  // Waits until the latest report is d's, which shows that its encode is under way; a cancel sent
  // earlier could test only the path of a queued job.
  while (std::chrono::steady_clock::now() < deadline &&
         (progress.empty() || progress.back().first != d["job_id"]))
    h.settle();
  EXPECT_EQ(tool("manage_exports", {{"action", "cancel"}, {"job_id", d["job_id"]}})["cancelled"],
            true);
  waitForExports();
  EXPECT_EQ(record(d["job_id"]).error, std::string(EXPORT_CANCELLED));
  EXPECT_FALSE(fs::exists(outDir + "/d.mp4"));
  // The staging file would lie in the destination folder and the scratch folder in the project's
  // cache, so both places are checked.
  EXPECT_TRUE(leftovers(outDir, ".part-").empty());
  EXPECT_TRUE(leftovers(dir + "/internals/cache/renderer", "caps-").empty());
}

// An encode that ends after a Save As moved its project settles in the folder the project moved
// to (the copied running record turns done there, the note is posted there, the settlement names
// it); the folder left behind keeps the record as the Save As copied it.
TEST_F(ExportRunTest, AnExportSpanningASaveAsSettlesWhereTheProjectLives) {
  const std::string moved = scratch / "saved/Holiday";
  fs::create_directories(scratch / "saved");
  // The queue keeps its listeners for the process: this one owns what it records.
  auto settledIn = std::make_shared<std::vector<std::string>>();
  exportQueue().onSettled(
      [settledIn](const ExportSettlement& s) { settledIn->push_back(s.projectDir); });
  // Stands in for the encoder's end: the job stays running until the test resolves this, so the
  // move is certain to happen in the middle of the export.
  project::Promise<project::Unit> encoded;
  // The encode function runs no ffmpeg and writes no file, so this test looks at records, notes
  // and the settlement and not at the output.
  ExportSpec spec{ProjectStoreAccess(dir, services->fs), downloads + "/moved.mp4",
                  downloads + "/moved.mp4", "moved.mp4",
                  [encoded](AbortSignalPtr, std::string) -> Task<EncodeOutcome> {
                    auto done = encoded.future().wait();
                    co_await std::move(done);
                    co_return EncodeOutcome{};
                  }};
  auto submitted = h.start(exportQueue().submit(std::move(spec)));
  while (!submitted.ready()) h.settle();
  const std::string jobId = submitted.get().jobId;

  // Held across the copy and the mark, and released before the encode is resolved, so the job
  // settles after the move is complete.
  std::optional<project::ClosingHold> saving(std::in_place, dir);
  fs::copy(dir, moved, fs::copy_options::recursive);
  markProjectDirMoved(dir, moved);
  // Taken after the copy but before the encode ends, so the comparison below shows whether the
  // settlement wrote anything into the old folder.
  const auto leftBehind = rk::testing::filesWithBytes(dir);
  saving.reset();
  encoded.resolve({});
  waitForExports();

  // Read from the file itself, because record() opens the ledger of dir, the folder left behind.
  const Json records = Json::parse(readFile(moved + "/internals/jobs.json"))["jobs"];
  // One record, so the copied entry was updated in place and no second one was added beside it.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["id"], jobId);
  EXPECT_EQ(records[0]["status"], "done");
  EXPECT_EQ(rk::testing::filesWithBytes(dir), leftBehind);
  ASSERT_EQ(jobs::pendingJobNotes(moved).size(), 1u);
  EXPECT_TRUE(jobs::pendingJobNotes(dir).empty());
  ASSERT_FALSE(settledIn->empty());
  // The settlement names the folder by its key, so the expected path goes through folderKey too.
  EXPECT_EQ(settledIn->back(), folderKey(moved));
}

TEST_F(ExportRunTest, QuittingMidExportStopsTheEncodeAndLeavesNoPartFile) {
  const std::string outDir = scratch / "out";
  fs::create_directories(outDir);
  rk::testing::makeVideo(dir + "/library/long.mp4", 20, true, "640x480");
  // 600 frames at 30 fps are 20 seconds, meant to keep the first encode busy while the second
  // export queues and the quit arrives.
  placeClip("library/long.mp4", 600);
  Json running = tool("export", {{"output_path", outDir + "/running.mp4"}});
  Json queued = tool("export", {{"output_path", outDir + "/queued.mp4"}});
  ASSERT_EQ(running["ok"], true) << running.dump();
  ASSERT_EQ(queued["status"], "queued") << queued.dump();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  // Interrupting before the first progress report might find no encode running, and the test is
  // about stopping one.
  while (std::chrono::steady_clock::now() < deadline &&
         (progress.empty() || progress.back().first != running["job_id"]))
    h.settle();
  ASSERT_FALSE(progress.empty()) << "the encode never started";

  const auto started = std::chrono::steady_clock::now();
  auto quit = h.start(exportQueue().interruptAll());
  // Two limits with different jobs: ten seconds keeps a stuck quit from hanging the test, while
  // the check below demands an answer within two.
  while (!quit.ready() && std::chrono::steady_clock::now() - started < std::chrono::seconds(10))
    h.settle();
  const auto took = std::chrono::steady_clock::now() - started;
  // Reopened ahead of the assertions, because a failing ASSERT leaves the test at once and the
  // queue is shared with the tests that follow.
  exportQueue().reopenForTests();
  ASSERT_TRUE(quit.ready());
  EXPECT_LT(took, std::chrono::seconds(2));
  // The running and the queued job end alike, as interrupted, which sets a quit apart from a
  // cancel, recorded as failed.
  for (const Json* job : {&running, &queued}) {
    const jobs::JobRecord rec = record((*job)["job_id"]);
    EXPECT_EQ(rec.status, "interrupted") << rec.label;
    EXPECT_EQ(rec.error, std::string(EXPORT_INTERRUPTED)) << rec.label;
  }
  // Staging names end in .mp4 as well, so this one search finds a finished file and a partial one.
  EXPECT_TRUE(leftovers(outDir, ".mp4").empty());
  EXPECT_TRUE(leftovers(dir + "/internals/cache/renderer", "caps-").empty());
}

// An fps outside 1..120 exports at the canvas rate, not at the nearest bound of the contract's
// range; one inside it is the export's rate.
TEST_F(ExportRunTest, AnFpsOutOfRangeExportsAtTheCanvasRate) {
  // Six frames are a fifth of a second, which keeps five full exports short.
  placeClip("library/clip.mp4", 6);
  // placeClip's canvas runs at 30 fps. Clamping would turn 200 into 120 and the values below 1
  // into 1, so 30/1 shows that the request was dropped instead.
  const std::vector<std::pair<Json, std::string>> cases = {
      {0, "30/1"}, {0.4, "30/1"}, {-5, "30/1"}, {200, "30/1"}, {24, "24/1"}};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& [fps, rate] = cases[i];
    // The index gives each case a destination of its own, since several cases share a rate.
    const std::string out = scratch / ("rate-" + std::to_string(i) + ".mp4");
    Json r = tool("export", {{"output_path", out}, {"fps", fps}});
    ASSERT_EQ(r["ok"], true) << fps << " " << r.dump();
    waitForExports();
    const auto o = runProcess(ProcessSpec{"ffprobe",
                                          {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                           "stream=r_frame_rate", "-of", "csv=p=0", out},
                                          std::nullopt,
                                          true});
    // ffprobe ends its answer with a line break, which is cut off before the comparison.
    EXPECT_EQ(o.out.substr(0, o.out.find_first_of("\r\n")), rate) << "fps " << fps;
  }
}

TEST_F(ExportRunTest, RefusalsComeBeforeAnythingIsQueued) {
  // The format is trimmed and lowercased before it is judged, which is why the message names
  // 'gif'.
  EXPECT_EQ(tool("export", {{"format", " GIF "}})["error"],
            "unsupported export format 'gif'; the client renders 'mp4'. NLE interchange (fcpxml) "
            "is deferred.");
  EXPECT_EQ(tool("export", {{"output_path", "rel/out.mp4"}})["error"],
            "output_path must be an absolute path (got 'rel/out.mp4').");

  // A destination that is the project's own media, however it is spelled, would be overwritten.
  fs::create_symlink(dir + "/library", scratch / "linked");
  // Three spellings of one file: direct, through ".." without the extension, and through a
  // symlink. The missing .mp4 is added before the check, and a plain comparison of text would
  // catch only the first.
  for (const std::string& path : {dir + "/library/clip.mp4", dir + "/library/../library/clip",
                                  std::string(scratch / "linked/clip.mp4")})
    EXPECT_EQ(tool("export", {{"output_path", path}})["error"],
              "'clip.mp4' is a source of this project's timeline; export under another name.")
        << path;

  // Two entries that cannot be exported, for different reasons: an image still being generated,
  // and an external video whose file does not exist. Both are placed on the timeline by id further
  // down.
  writeFile(dir + "/internals/library.json", Json{{"version", 1},
                                                  {"clips",
                                                   {{{"id", "media_gen_abcdefabcdef"},
                                                     {"path", "library/media_gen_abcdefabcdef.png"},
                                                     {"kind", "image"},
                                                     {"status", "generating"}},
                                                    {{"id", "media_0123456789ab"},
                                                     {"path", (scratch / "gone/gone.mp4")},
                                                     {"filename", "gone.mp4"},
                                                     {"kind", "video"},
                                                     {"external", true}}}}}
                                                 .dump());
  // The file is neither on disk nor on the timeline at this point; being listed in the library is
  // enough for the refusal, with a message different from that for a timeline source.
  EXPECT_EQ(tool("export", {{"output_path", std::string(scratch / "gone/gone.mp4")}})["error"],
            "'gone.mp4' is a file of this project's library; export under another name.");

  // The clip now refers to the library by id. The refusal names the clip, c1, and lists the entry
  // with its status, so a caller can tell waiting from relinking.
  placeClip("media_gen_abcdefabcdef", 30);
  Json r = tool("export", Json::object());
  EXPECT_EQ(r["error"], "still generating — c1 is not ready yet. Export once it finishes.");
  ASSERT_EQ(r["unresolved_media"].size(), 1u);
  EXPECT_EQ(r["unresolved_media"][0]["status"], "generating");

  // This entry is not being generated but its file is missing, so the message counts it as offline
  // and uses the library's filename.
  placeClip("media_0123456789ab", 30);
  EXPECT_EQ(tool("export", Json::object())["error"],
            "1 media file is offline (gone.mp4). Relink it in the library, then export again.");

  timeline::Timeline empty = timeline::emptyTimeline(320, 240, 30);
  // The tracks are there but hold no clips; an empty timeline is judged by its clips.
  empty.tracks = timeline::starterTracks();
  writeFile(dir + "/internals/timeline.json", timeline::writeTimelineText(empty));
  EXPECT_EQ(tool("export", Json::object())["error"],
            "timeline is empty — add clips before rendering");

  EXPECT_EQ(tool("manage_exports", {{"action", "stop"}})["error"],
            "unknown action 'stop'; use 'list' or 'cancel'");
  EXPECT_EQ(tool("manage_exports", {{"action", "cancel"}})["error"],
            "job_id is required to cancel an export");
  EXPECT_TRUE(tool("manage_exports", Json::object())["exports"].empty());
  // Job records are kept in this file, so its absence shows that none of the refused exports got
  // as far as being recorded.
  EXPECT_FALSE(fs::exists(dir + "/internals/jobs.json"));
}

}  // namespace
}  // namespace rk::exporting

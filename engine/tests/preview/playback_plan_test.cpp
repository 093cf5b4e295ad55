// The playback pictures' plan on a real project folder: its arguments, run by Debian's ffmpeg in
// the folder it names, give frames of the monitor's size; each plan's files stay as it wrote them
// while later plans are asked; its signature names every file the run reads; bad numbers and an
// empty timeline are refused.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>

#include "../media/media_files.h"
#include "../project/harness.h"
#include "lib/errors.h"
#include "lib/process.h"
#include "system/host_fs.h"
#include "timeline/document_json.h"
#include "tools/export/playback_plan.h"

namespace rk::exporting {
namespace {

namespace fs = std::filesystem;
using rk::testing::writeFile;

struct PlaybackPlanTest : ::testing::Test {
  WorkerPool pool{2};
  project::testing::Harness h{&pool};
  rk::testing::ScratchDir scratch;
  rk::testing::SystemHelpers helpers;
  std::string dir;

  void SetUp() override {
    dir = scratch / "projects/Holiday";
    fs::create_directories(dir + "/internals");
    fs::create_directories(dir + "/library");
    setBundledResourceRoot(std::string(RK_BINARY_DIR) + "/bin/resources");  // the caption faces
  }
  void TearDown() override { setBundledResourceRoot(std::nullopt); }

  void placeClip(int frames, const std::string& source = "library/clip.mp4") {
    timeline::Timeline t = timeline::emptyTimeline(320, 240, 30);
    t.tracks = timeline::starterTracks();
    if (frames > 0) {
      timeline::Clip c;
      c.id = "c1";
      c.kind = "video";
      c.media_ref = source;
      c.source_in = 0;
      c.source_out = frames;
      c.timeline_in = 0;
      c.timeline_out = frames;
      t.tracks[0].clips.push_back(c);
    }
    writeFile(dir + "/internals/timeline.json", timeline::writeTimelineText(t));
  }

  project::Future<Json> prepare(PlaybackRequest request) {
    RenderEnv env{ProjectStoreAccess(dir, std::make_shared<HostFs>()),
                  std::make_shared<SidecarCommandRunner>(helpers.dir),
                  &pool,
                  nullptr,
                  {}};
    auto call = h.start(preparePlayback(std::move(env), request));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!call.ready() && std::chrono::steady_clock::now() < deadline) h.settle();
    return call;
  }
};

TEST_F(PlaybackPlanTest, ArgumentsRunInTheirFolderGiveMonitorSizedFrames) {
  rk::testing::makeVideo(dir + "/library/clip.mp4", 2, true, "320x240");
  placeClip(60);
  const PlaybackRequest request =
      playbackRequestOf(Json{{"fromSec", 1.01}, {"columns", 101}, {"rows", 58}}, "c");
  EXPECT_EQ(request.columns, 100);  // taken down to even
  EXPECT_EQ(request.rows, 58);
  Json reply = h.get(prepare(request));

  EXPECT_EQ(reply["fps"], 30);
  EXPECT_DOUBLE_EQ(reply["fromSec"].get<double>(), 1.0);
  EXPECT_DOUBLE_EQ(reply["durationSec"].get<double>(), 2.0);
  const fs::path cwd = reply["cwd"].get<std::string>();
  EXPECT_TRUE(cwd.is_absolute());
  EXPECT_EQ(cwd.parent_path(), fs::path(dir) / "internals/cache/renderer/playback");

  ProcessSpec spec;
  spec.program = "ffmpeg";
  spec.args = reply["args"].get<std::vector<std::string>>();
  spec.cwd = cwd.string();
  spec.searchPath = true;
  const auto run = runProcess(spec);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::size_t frame = 100 * 58 * 4;
  EXPECT_EQ(run.out.size(), 30 * frame);  // the second half of the timeline
  // Pictures, not black: testsrc's colour bars reach the monitor.
  EXPECT_GT(std::count_if(run.out.begin(), run.out.begin() + frame,
                          [](char b) { return static_cast<unsigned char>(b) > 100; }),
            static_cast<long>(frame / 8));
}

// A recording in a transport stream has no index of its key frames: the plan reads it from before
// the last key frame ahead of the picture, found by reading its packets, not from its start and
// not from a point no key frame precedes.
TEST_F(PlaybackPlanTest, ATransportStreamIsReadFromTheKeyFrameBeforeThePicture) {
  rk::testing::ffmpeg({"-f", "lavfi", "-i", "testsrc=s=320x240:r=30:d=12", "-c:v", "libx264", "-g",
                       "90", "-bf", "2", "-pix_fmt", "yuv420p", dir + "/library/clip.ts"});
  placeClip(330, "library/clip.ts");

  const Json reply = h.get(prepare({8.0, 100, 58}));
  const auto args = reply["args"].get<std::vector<std::string>>();
  const auto ss = std::find(args.begin(), args.end(), "-ss");
  ASSERT_NE(ss, args.end());
  // Key frames every 3 s: the read starts before the one at 6 s, after the one at 3 s.
  EXPECT_GT(std::stod(*(ss + 1)), 3.0);
  EXPECT_LT(std::stod(*(ss + 1)), 6.0);

  ProcessSpec spec;
  spec.program = "ffmpeg";
  spec.args = args;
  spec.cwd = reply["cwd"].get<std::string>();
  spec.searchPath = true;
  const auto run = runProcess(spec);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out.size(), 90u * 100 * 58 * 4);
}

// The files of a folder, by name, with what each holds.
std::map<std::string, std::string> filesIn(const fs::path& folder) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.is_regular_file()) out[e.path().filename().string()] = rk::testing::readFile(e.path());
  return out;
}

ino_t inodeOf(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The monitor asks a plan for every paused picture, and a run reads its graph and captions only
// as it starts, which can be after the next plan was asked for: each plan's files stay as it wrote
// them, in a folder of its own, and its run there composes its own start with the captions' faces
// found. A plan named alike reuses its folder; folders neither among the newest nor used lately go.
TEST_F(PlaybackPlanTest, EachPlanKeepsItsOwnFilesWhileLaterPlansAreAsked) {
  rk::testing::makeVideo(dir + "/library/clip.mp4", 2, false, "320x240");
  Json j = {{"units", "frames"}, {"canvas", {{"width", 320}, {"height", 240}, {"fps", 30}}}};
  j["tracks"] = Json::parse(R"([
    {"id": "v1", "kind": "video", "z": 0, "clips": [{"id": "c1", "kind": "video",
      "media_ref": "library/clip.mp4", "timeline_in": 0, "timeline_out": 60, "source_in": 0,
      "source_out": 60}]},
    {"id": "t1", "kind": "text", "z": 1, "clips": [{"id": "c", "kind": "text", "timeline_in": 10,
      "timeline_out": 50, "content": [{"text": "hello there"}]}]}])");
  writeFile(dir + "/internals/timeline.json",
            timeline::writeTimelineText(timeline::timelineFromJson(j)));

  const Json first = h.get(prepare({1.0, 100, 58}));
  const fs::path firstFolder = first["cwd"].get<std::string>();
  const auto written = filesIn(firstFolder);
  ASSERT_EQ(written.size(), 2u);  // the graph and the caption band
  const fs::path playback = firstFolder.parent_path();
  EXPECT_EQ(playback, fs::path(dir) / "internals/cache/renderer/playback");
  const ino_t graphInode = inodeOf(firstFolder / "filter_graph.txt");

  // Asked back to back: another start, another folder; the first one's files as they were.
  const Json second = h.get(prepare({0.3, 100, 58}));
  EXPECT_NE(second["cwd"], first["cwd"]);
  EXPECT_EQ(second["signature"], first["signature"]);  // the same composition
  EXPECT_EQ(filesIn(firstFolder), written);
  EXPECT_NE(filesIn(second["cwd"].get<std::string>()), written);

  // The first plan's run, started only now, composes its own start (the timeline's second half),
  // its captions set in the shared faces (libass names each face it loads when told more).
  ProcessSpec spec;
  spec.program = "ffmpeg";
  spec.args = first["args"].get<std::vector<std::string>>();
  const auto level = std::find(spec.args.begin(), spec.args.end(), "-loglevel");
  ASSERT_NE(level, spec.args.end());
  *(level + 1) = "verbose";
  spec.cwd = firstFolder.string();
  spec.searchPath = true;
  const auto run = runProcess(spec);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out.size(), 30u * 100 * 58 * 4);
  EXPECT_NE(run.err.find("Loading font file '../fonts/"), std::string::npos) << run.err;

  // The same plan again: its folder, not written again.
  EXPECT_EQ(h.get(prepare({1.0, 100, 58}))["cwd"], first["cwd"]);
  EXPECT_EQ(inodeOf(firstFolder / "filter_graph.txt"), graphInode);

  // Folders unused for ten minutes and more, the oldest last, a young one and a file an earlier
  // layout left: a new plan takes the old beyond the newest few, and leaves every young one.
  const auto now = fs::file_time_type::clock::now();
  for (int i = 0; i < 20; ++i) {
    const fs::path old = playback / ("plan-old" + std::to_string(i));
    fs::create_directories(old);
    writeFile((old / "filter_graph.txt").string(), "old");
    fs::last_write_time(old, now - std::chrono::minutes(10) - std::chrono::seconds(i));
  }
  fs::create_directories(playback / "plan-young");
  writeFile((playback / "filter_graph.txt").string(), "an earlier layout's");
  fs::last_write_time(playback / "filter_graph.txt", now - std::chrono::hours(1));
  const Json third = h.get(prepare({0.6, 100, 58}));
  for (const Json* reply : {&first, &second, &third})
    EXPECT_TRUE(fs::is_directory((*reply)["cwd"].get<std::string>()));
  EXPECT_TRUE(fs::is_directory(playback / "plan-young"));
  EXPECT_TRUE(fs::is_directory(playback / "plan-old0"));
  EXPECT_FALSE(fs::exists(playback / "plan-old19"));
  EXPECT_FALSE(fs::exists(playback / "filter_graph.txt"));
  for (const auto& e : fs::directory_iterator(playback))
    EXPECT_EQ(e.path().string().find(".part"), std::string::npos) << e.path();
}

// The answer's signature names what the timeline composes at that size, wherever the run starts,
// and the version of every file the run reads: a source or a LUT the graph names replaced in place
// (the same size, the same path) names another composition.
TEST_F(PlaybackPlanTest, TheSignatureNamesTheVersionOfEveryFileTheRunReads) {
  rk::testing::makeVideo(dir + "/library/clip.mp4", 2, false, "320x240");
  const std::string cube = dir + "/library/look.cube";
  writeFile(cube, "LUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n");
  placeClip(60);
  timeline::Timeline t =
      timeline::readTimelineText(rk::testing::readFile(dir + "/internals/timeline.json"));
  t.tracks[0].clips[0].color = timeline::JsonValue::parse(R"({"lut":"library/look.cube"})");
  writeFile(dir + "/internals/timeline.json", timeline::writeTimelineText(t));
  const auto signature = [&](PlaybackRequest r) {
    return h.get(prepare(r))["signature"].get<std::string>();
  };
  const std::string named = signature({1.0, 100, 58});
  const auto later = [](const std::string& path) {
    fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(2));
  };

  EXPECT_EQ(signature({1.0, 100, 58}), named);
  EXPECT_EQ(signature({0.3, 100, 58}), named);  // another start
  EXPECT_NE(signature({1.0, 120, 68}), named);  // another size

  writeFile(cube, "LUT_3D_SIZE 2\n1 1 1\n0 1 1\n1 0 1\n0 0 1\n1 1 0\n0 1 0\n1 0 0\n0 0 0\n");
  later(cube);
  const std::string regraded = signature({1.0, 100, 58});
  EXPECT_NE(regraded, named);

  rk::testing::makeVideo(dir + "/library/clip.mp4", 2, true, "320x240");
  later(dir + "/library/clip.mp4");
  EXPECT_NE(signature({1.0, 100, 58}), regraded);
}

TEST_F(PlaybackPlanTest, BadNumbersAndAnEmptyTimelineAreRefused) {
  const Json bad[] = {
      Json{{"fromSec", -1}, {"columns", 320}, {"rows", 180}},
      Json{{"fromSec", "1"}, {"columns", 320}, {"rows", 180}},
      Json{{"columns", 320}, {"rows", 180}},
      Json{{"fromSec", 0}, {"columns", 15}, {"rows", 180}},
      Json{{"fromSec", 0}, {"columns", 320}, {"rows", 4097}},
      Json{{"fromSec", 0}, {"columns", 320.5}, {"rows", 180}},
      Json{{"fromSec", 0}, {"columns", 320}, {"rows", "180"}},
  };
  for (const Json& args : bad)
    EXPECT_THROW(playbackRequestOf(args, "preview_playback_plan"), TavroError) << args.dump();

  placeClip(0);
  EXPECT_EQ(h.errorOf(prepare({0, 320, 180})), "timeline is empty — add clips before rendering");
}

}  // namespace
}  // namespace rk::exporting

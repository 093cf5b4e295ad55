// The playback pictures' plan on a real project folder: its arguments, run by Debian's ffmpeg in
// the folder it names, give frames of the monitor's size; the folder's files are written only when
// they change; bad numbers and an empty timeline are refused.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>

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
  }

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
  EXPECT_EQ(cwd, fs::path(dir) / "internals/cache/renderer/playback");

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

// The monitor asks a plan for every paused picture, and a run may still read the folder when the
// next is written: a file whose content is unchanged is left as it is, a changed one is replaced
// whole (a reader that opened the old one reads it to its end), and what no plan names goes. The
// answer's signature names what the timeline composes at that size, wherever the run starts, the
// version of each source included.
TEST_F(PlaybackPlanTest, OnlyChangedFilesAreWrittenAndEachWholeUnderTheirSignature) {
  rk::testing::makeVideo(dir + "/library/clip.mp4", 2, false, "320x240");
  placeClip(60);
  const Json reply = h.get(prepare({1.0, 100, 58}));
  const fs::path folder = fs::path(reply["cwd"].get<std::string>());
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.is_regular_file()) files.push_back(e.path());
  ASSERT_EQ(files.size(), 1u);  // the graph
  const fs::path graph = files[0];
  const auto inodeOf = [](const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
  };
  const auto first = inodeOf(graph);
  const std::string firstText = rk::testing::readFile(graph);
  writeFile((folder / "left-over.ass").string(), "[Script Info]");

  // The same plan: named alike, and not written again.
  EXPECT_EQ(h.get(prepare({1.0, 100, 58}))["signature"], reply["signature"]);
  EXPECT_EQ(inodeOf(graph), first);
  EXPECT_FALSE(fs::exists(folder / "left-over.ass"));
  EXPECT_TRUE(fs::is_directory(folder / "fonts"));

  std::ifstream reading(graph, std::ios::binary);  // a run that opened it
  // Another start: another graph, the same composition.
  EXPECT_EQ(h.get(prepare({0.3, 100, 58}))["signature"], reply["signature"]);
  EXPECT_NE(inodeOf(graph), first);
  EXPECT_NE(rk::testing::readFile(graph), firstText);
  const std::string seen((std::istreambuf_iterator<char>(reading)),
                         std::istreambuf_iterator<char>());
  EXPECT_EQ(seen, firstText);
  for (const auto& e : fs::directory_iterator(folder))
    EXPECT_EQ(e.path().string().find(".part"), std::string::npos) << e.path();
  EXPECT_NE(h.get(prepare({1.0, 120, 68}))["signature"], reply["signature"]);  // another size

  // The source replaced in place: the same arguments and graph compose another picture.
  rk::testing::makeVideo(dir + "/library/clip.mp4", 3, false, "320x240");
  EXPECT_NE(h.get(prepare({1.0, 100, 58}))["signature"], reply["signature"]);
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

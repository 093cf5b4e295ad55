// ffprobe on media made at test time: records, durations in frames at a project rate, the
// stamped source probes and the content check of a file's kind.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "media/probe.h"
#include "media/shared_probes.h"
#include "media/source_probe.h"
#include "media_files.h"
#include "preview/commands.h"
#include "render/colour_conform.h"
#include "tools/import/import_media.h"
#include "tools/timeline/probes.h"

namespace rk::media {
namespace {

using rk::testing::makeAudio;
using rk::testing::makeImage;
using rk::testing::makeVideo;
using rk::testing::ScratchDir;
using rk::testing::SystemHelpers;

struct RealMedia : ::testing::Test {
  ScratchDir dir;
  SystemHelpers helpers;
  SidecarCommandRunner runner = helpers.runner();
};

TEST_F(RealMedia, ProbeRecordsOfEachKind) {
  makeVideo(dir / "av.mp4", 2, true);
  makeVideo(dir / "v.mp4", 1, false);
  makeAudio(dir / "a.wav", 1.5);
  makeImage(dir / "still.png", "64x48");

  const Json av = probePath(runner, dir / "av.mp4");
  ASSERT_EQ(av["ok"], true) << av.dump();
  EXPECT_FALSE(av.contains("path"));  // never an absolute path to a model
  EXPECT_EQ(av["has_audio"], true);
  EXPECT_EQ(av["video"]["width"], 160);
  EXPECT_EQ(av["video"]["height"], 120);
  EXPECT_EQ(av["video"]["fps"], 30);
  EXPECT_EQ(av["video"]["codec"], "h264");
  EXPECT_EQ(av["audio"]["codec"], "aac");
  EXPECT_TRUE(av["audio"]["sample_rate"].is_string());
  // Durations in frames at the project's rate, from the record's seconds.
  EXPECT_EQ(durationFrames(av["duration_s"].get<double>(), 30), 60);
  EXPECT_EQ(durationFrames(av["duration_s"].get<double>(), 25), 50);

  const Json v = probePath(runner, dir / "v.mp4");
  EXPECT_EQ(v["has_audio"], false);
  EXPECT_EQ(v["audio"], nullptr);
  EXPECT_EQ(durationFrames(v["duration_s"].get<double>(), 30), 30);

  const Json a = probePath(runner, dir / "a.wav");
  EXPECT_EQ(a["video"], nullptr);
  EXPECT_EQ(durationFrames(a["duration_s"].get<double>(), 24), 36);

  const Json img = probePath(runner, dir / "still.png");
  EXPECT_EQ(img["video"]["width"], 64);
  EXPECT_EQ(img["format"], "png_pipe");

  rk::testing::writeFile(dir / "junk.mp4", "not media at all");
  const Json junk = probePath(runner, dir / "junk.mp4");
  EXPECT_EQ(junk["ok"], false);
  EXPECT_FALSE(textOf(junk, "error").empty());
}

TEST_F(RealMedia, SourceProbesAreStampedWithSizeAndTime) {
  const std::string clip = dir / "clip.mp4";
  makeVideo(clip, 1, false);
  SourceProbes probes(runner);
  EXPECT_EQ(probes.durationFrames(clip, 30), 30);
  EXPECT_FALSE(probes.hasAudio(clip));
  EXPECT_TRUE(probes.hasVideo(clip));
  EXPECT_EQ(probes.pixelSize(clip)->width, 160);
  EXPECT_EQ(probes.soundRate(clip), std::nullopt);
  const auto runs = probes.runs();
  EXPECT_EQ(probes.durationFrames(clip, 30), 30);  // cached
  EXPECT_FALSE(probes.hasAudio(clip));
  EXPECT_EQ(probes.runs(), runs);

  // The same path re-exported: longer, with sound, another size. Nothing stale is answered.
  makeVideo(clip, 2, true, "320x240");
  EXPECT_EQ(probes.durationFrames(clip, 30), 60);
  EXPECT_TRUE(probes.hasAudio(clip));
  EXPECT_EQ(probes.pixelSize(clip)->width, 320);
  EXPECT_EQ(probes.soundRate(clip), 48000);
  EXPECT_GT(probes.runs(), runs);
  makeAudio(dir / "a.wav", 1);
  EXPECT_EQ(probes.soundRate(dir / "a.wav"), 44100);

  // A probe that runs and fails is an error naming the source; a still has no duration.
  rk::testing::writeFile(dir / "bad.mp4", "garbage");
  EXPECT_THROW(probes.hasAudio(dir / "bad.mp4"), SourceProbeError);
  EXPECT_EQ(probes.soundRate(dir / "bad.mp4"), std::nullopt);
  makeImage(dir / "s.png");
  EXPECT_EQ(probes.durationFrames(dir / "s.png", 30), std::nullopt);
}

// One size of a picture everywhere: the probe record and the pixel size that placement and
// scaling read both give the shown size, samples widened and a quarter turn stood upright.
TEST_F(RealMedia, EveryProbeGivesTheShownSize) {
  rk::testing::ffmpeg({"-f", "lavfi", "-i", "color=c=blue:s=90x72:r=10:d=0.3,setsar=64/45", "-c:v",
                       "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", dir / "pal.mp4"});
  rk::testing::ffmpeg({"-f", "lavfi", "-i", "color=c=blue:s=96x48:r=10:d=0.3", "-c:v", "libx264",
                       "-preset", "ultrafast", "-pix_fmt", "yuv420p", dir / "flat.mp4"});
  rk::testing::ffmpeg(
      {"-i", dir / "flat.mp4", "-c", "copy", "-metadata:s:v:0", "rotate=90", dir / "turned.mp4"});
  struct Case {
    const char* file;
    double w, h;
  };
  SourceProbes probes(runner);
  for (const Case& c :
       {Case{"flat.mp4", 96, 48}, Case{"pal.mp4", 128, 72}, Case{"turned.mp4", 48, 96}}) {
    SCOPED_TRACE(c.file);
    const Json record = probePath(runner, dir / c.file);
    EXPECT_EQ(record["video"]["width"], c.w);
    EXPECT_EQ(record["video"]["height"], c.h);
    const auto size = probes.pixelSize(dir / c.file);
    ASSERT_TRUE(size);
    EXPECT_EQ(size->width, c.w);
    EXPECT_EQ(size->height, c.h);
  }
}

// Placing a clip asks whether it has video and sound and how long it is; the render then asks how
// its video is coded. One ffprobe run per file answers all of them, each answer as the full probe
// record gives it, and an audio file or a still answers as before.
TEST_F(RealMedia, OneProbeRunAnswersPlacementAndTheVideoRecord) {
  makeVideo(dir / "av.mp4", 1, true);
  rk::testing::ffmpeg({"-f", "lavfi", "-i", "color=c=red:s=64x36:r=10:d=0.5", "-c:v", "libx264",
                       "-preset", "ultrafast", "-pix_fmt", "yuvj420p", "-colorspace", "bt709",
                       "-color_range", "pc", dir / "full709.mp4"});
  makeAudio(dir / "a.wav", 1);
  makeImage(dir / "p.png", "40x30");
  struct Case {
    const char* file;
    bool audio, video;
  };
  for (const Case& c : {Case{"av.mp4", true, true}, Case{"full709.mp4", false, true},
                        Case{"a.wav", true, false}, Case{"p.png", false, true}}) {
    SCOPED_TRACE(c.file);
    const std::string path = dir / c.file;
    const Json full = probePath(runner, path);
    SourceProbes probes(runner);
    EXPECT_EQ(probes.hasVideo(path), c.video);
    EXPECT_EQ(probes.hasAudio(path), c.audio);
    const double seconds = probes.durationSeconds(path);
    const auto record = probes.videoRecord(path);
    const auto size = probes.pixelSize(path);
    EXPECT_EQ(probes.runs(), 1u);
    EXPECT_EQ(seconds, numOrNull(full["duration_s"]).value_or(0));
    if (!c.video) {
      EXPECT_FALSE(record);
      EXPECT_FALSE(size);
      continue;
    }
    ASSERT_TRUE(record);
    EXPECT_EQ(*record, full["video"]);
    ASSERT_TRUE(size);
    EXPECT_EQ(size->width, full["video"]["width"].get<double>());
  }
  EXPECT_EQ(probePath(runner, dir / "full709.mp4")["video"]["color_range"], "pc");
}

// The program's one probe cache answers every part that asks about a source: placing the clip,
// the render's coding look-up and the live preview's colours. One ffprobe run per version of the
// file, whichever part asks first; a file replaced in place is probed once more, and every part
// then answers the new file.
TEST_F(RealMedia, OneSharedProbeAnswersPlacementTheRenderAndThePreview) {
  const std::string path = dir / "shared.mp4";
  const auto encode = [&](const char* range, const char* size) {
    rk::testing::ffmpeg({"-y", "-f", "lavfi", "-i",
                         std::string("color=c=red:s=") + size + ":r=10:d=0.5", "-c:v", "libx264",
                         "-preset", "ultrafast", "-pix_fmt", "yuvj420p", "-colorspace", "bt709",
                         "-color_range", range, path});
  };
  namespace tl = rk::tools::timeline_tools;
  // Every ffprobe any part starts, counted.
  struct Counting : CommandRunner {
    CommandRunner& inner;
    int probes = 0;
    explicit Counting(CommandRunner& r) : inner(r) {}
    CommandResult run(const std::string& program, const std::vector<std::string>& args,
                      const RunOptions& options) override {
      if (program == "ffprobe") ++probes;
      return inner.run(program, args, options);
    }
  } counting(runner);
  // Either order of asking: placement first (a clip put on the timeline, then shown), or the
  // preview first (a plan published for a clip placed by an earlier session).
  for (const bool previewFirst : {false, true}) {
    SCOPED_TRACE(previewFirst ? "the preview asks first" : "placement asks first");
    encode(previewFirst ? "tv" : "pc", previewFirst ? "48x32" : "64x36");
    const Json full = probePath(runner, path);
    const auto expected = render::sourceColourOf(full["video"]);
    ASSERT_TRUE(expected);
    const auto before = sharedProbeRuns();
    counting.probes = 0;
    std::optional<render::SourceColour> previewed;
    if (previewFirst) previewed = preview::probedSourceColour(counting, path);
    EXPECT_TRUE(tl::sourceHasVideo(counting, path));
    EXPECT_FALSE(tl::sourceHasAudio(counting, path));
    EXPECT_EQ(tl::sourceDurationSeconds(counting, path), numOrNull(full["duration_s"]).value_or(0));
    EXPECT_EQ(tl::sourcePixelSize(counting, path)->w, full["video"]["width"].get<double>());
    EXPECT_EQ(tl::sourceVideoRecord(counting, path), full["video"]);
    if (!previewFirst) previewed = preview::probedSourceColour(counting, path);
    EXPECT_EQ(counting.probes, 1);
    EXPECT_EQ(sharedProbeRuns() - before, 1u);
    ASSERT_TRUE(previewed);
    EXPECT_EQ(previewed->fullRange, expected->fullRange);
    EXPECT_EQ(previewed->matrix, expected->matrix);
    EXPECT_EQ(previewed->width, expected->width);
  }
}

TEST_F(RealMedia, SourceProbesWithoutFfprobeRefuseNamingTheFile) {
  // A silent 10 s file must not become a guessed 5 s clip with a linked sound clip: every probe
  // placement relies on refuses when ffprobe cannot start.
  const std::string clip = dir / "ten.mp4";
  makeVideo(clip, 10, false);
  std::filesystem::create_directories(dir / "no-helpers");
  SidecarCommandRunner noProbe(dir / "no-helpers");
  SourceProbes probes(noProbe);
  const std::vector<std::pair<const char*, std::function<void()>>> probesUsed = {
      {"audio streams", [&] { probes.hasAudio(clip); }},
      {"video streams", [&] { probes.hasVideo(clip); }},
      {"duration", [&] { probes.durationSeconds(clip); }},
  };
  for (const auto& [what, probe] : probesUsed) {
    try {
      probe();
      ADD_FAILURE() << what << ": answered without ffprobe";
    } catch (const SourceProbeError& e) {
      const std::string message = e.what();
      EXPECT_EQ(message.rfind("couldn't probe '" + clip + "' for " + what + " (ffprobe: ", 0), 0u)
          << message;
      EXPECT_NE(message.find("program not found"), std::string::npos) << message;
    }
  }
}

TEST_F(RealMedia, KindIsConfirmedByContent) {
  makeVideo(dir / "v.mp4", 1, false);
  makeAudio(dir / "a.wav", 1);
  makeImage(dir / "p.png");
  std::filesystem::copy_file(dir / "p.png", dir / "renamed.mp4");
  std::filesystem::copy_file(dir / "v.mp4", dir / "video.wav");
  using import::confirmKindByProbe;
  EXPECT_EQ(confirmKindByProbe(runner, dir / "v.mp4", MediaKind::Video, "v.mp4"), std::nullopt);
  EXPECT_EQ(confirmKindByProbe(runner, dir / "a.wav", MediaKind::Audio, "a.wav"), std::nullopt);
  EXPECT_EQ(confirmKindByProbe(runner, dir / "p.png", MediaKind::Image, "p.png"), std::nullopt);
  EXPECT_EQ(confirmKindByProbe(runner, dir / "renamed.mp4", MediaKind::Video, "renamed.mp4"),
            "'renamed.mp4' is named as a video file but holds a still image (png_pipe); give it "
            "its real extension.");
  EXPECT_EQ(confirmKindByProbe(runner, dir / "video.wav", MediaKind::Audio, "video.wav"),
            "'video.wav' is named as an audio file but holds no audio stream; give it its real "
            "extension.");
}

}  // namespace
}  // namespace rk::media

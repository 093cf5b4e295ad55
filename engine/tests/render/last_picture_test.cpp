// A clip that runs on past its source's last picture (the source's sound lasts longer, so the
// placement allows it) shows that last picture for the rest of its length, in the export and in
// the window's playback. A last picture lying between two canvas frames and ending before the
// second (in a source of varying rate, or of another rate than the canvas's) was never shown, and
// the picture before it was held instead.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "media/source_probe.h"
#include "numbered_frames.h"
#include "render/export_command.h"
#include "render_fixture.h"

namespace rk::render {
namespace {

namespace fs = std::filesystem;
using testing::NumberedRead;
using testing::readNumbered;

constexpr int W = testing::kNumberedW, H = testing::kNumberedH;

// ffprobe for the sources' timing, as the program runs it.
struct ProbeRunner : CommandRunner {
  CommandResult run(const std::string& program, const std::vector<std::string>& args,
                    const RunOptions&) override {
    testing::FfmpegRun o = testing::runProgram(program, args, fs::current_path());
    return {o.code, std::move(o.out), std::move(o.err)};
  }
};

ExportOptions described() {
  static ProbeRunner runner;
  static media::SourceProbes probes(runner);
  ExportOptions o;
  o.preset = "ultrafast";
  o.sourceReading = [](const std::string& path) -> std::optional<SourceReading> {
    const auto timing = probes.timing(path);
    return timing ? sourceReadingOf(*timing) : std::nullopt;
  };
  return o;
}

// The numbered frames n of a 30 fps run, but for those with n mod 10 in {3, 4, 7}: 84 pictures of
// varying spacing, the last (119) at 3.967 s lasting a thirtieth of a second, under 4.5 s of sound.
bool kept(int n) {
  return n % 10 != 3 && n % 10 != 4 && n % 10 != 7;
}

TEST(LastPicture, AClipPastItsSourcesLastPictureHoldsThatPicture) {
  const fs::path dir = fs::temp_directory_path() / ("rk_last_picture_" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "numbers.yuv", std::ios::binary) << testing::numberedFrames(0, 120);
  // The first 100 at a constant 25 a second: at 25 fps the last picture lies on a canvas frame
  // (it was shown), at 24 fps between two.
  struct Source {
    std::string file;
    std::vector<std::string> picture;
    double rate;
    bool varying;
    int frames;
  };
  const std::vector<std::string> varying = {
      "-vf", "select='not(eq(mod(n\\,10)\\,3)+eq(mod(n\\,10)\\,4)+eq(mod(n\\,10)\\,7))'",
      "-fps_mode", "vfr"};
  const Source sources[] = {{"varying.mov", varying, 30, true, 120},
                            {"varying.mkv", varying, 30, true, 120},
                            {"varying.mp4", varying, 30, true, 120},
                            {"steady.mp4", {"-frames:v", "100"}, 25, false, 100}};
  for (const Source& s : sources) {
    std::vector<std::string> make = {"-y",
                                     "-v",
                                     "error",
                                     "-f",
                                     "rawvideo",
                                     "-pix_fmt",
                                     "yuv420p",
                                     "-s",
                                     "80x16",
                                     "-framerate",
                                     s.varying ? "30" : "25",
                                     "-i",
                                     "numbers.yuv",
                                     "-f",
                                     "lavfi",
                                     "-i",
                                     "sine=frequency=440:duration=4.5",
                                     "-map",
                                     "0:v",
                                     "-map",
                                     "1:a"};
    make.insert(make.end(), s.picture.begin(), s.picture.end());
    make.insert(make.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-qp", "0", "-pix_fmt",
                             "yuv420p", "-c:a", "aac", s.file});
    const auto made = testing::runFfmpeg(make, dir);
    ASSERT_EQ(made.code, 0) << made.err;
  }

  for (const Source& s : sources) {
    for (const int fps : {24, 25}) {
      SCOPED_TRACE(s.file + " at " + std::to_string(fps) + " fps");
      // From source second 3 to 4.5, a second and a half.
      const int from = 3 * fps, length = fps * 3 / 2;
      const timeline::Timeline t = timeline::readTimelineText(
          R"({"units":"frames","canvas":{"width":80,"height":16,"fps":)" + std::to_string(fps) +
          R"(},"tracks":[{"id":"v1","kind":"video","clips":[{"id":"c","kind":"video","media_ref":")" +
          (dir / s.file).string() + R"(","timeline_in":0,"timeline_out":)" +
          std::to_string(length) + R"(,"source_in":)" + std::to_string(from) + R"(,"source_out":)" +
          std::to_string(from + length) + "}]}]}");
      // The picture a canvas frame shows: the latest whose time has been reached.
      auto shown = [&](int k) {
        const double at = 3.0 + static_cast<double>(k) / fps;
        int latest = -1;
        for (int n = 0; n < s.frames && n / s.rate <= at + 1e-6; ++n)
          if (!s.varying || kept(n)) latest = n;
        return latest;
      };

      RenderPlan plan = buildRenderCommand(t, "out.mp4", described());
      std::ofstream(dir / plan.graphFile.name) << plan.graphFile.content;
      auto r = testing::runFfmpeg(plan.args, dir);
      ASSERT_EQ(r.code, 0) << r.err;
      r = testing::runFfmpeg(
          {"-v", "error", "-i", "out.mp4", "-f", "rawvideo", "-pix_fmt", "gray", "pipe:1"}, dir);
      ASSERT_EQ(r.out.size(), static_cast<std::size_t>(length) * W * H);
      for (int k = 0; k < length; ++k)
        EXPECT_EQ(readNumbered(r.out, static_cast<std::size_t>(k) * W * H, 1).number, shown(k))
            << "exported frame " << k;

      // The window's playback from inside the clip runs the same layer.
      ExportOptions play = described();
      const int playFrom = length / 2;
      play.playback = ExportOptions::Playback{static_cast<double>(playFrom) / fps, {W, H}};
      plan = buildRenderCommand(t, "", play);
      std::ofstream(dir / plan.graphFile.name) << plan.graphFile.content;
      r = testing::runFfmpeg(plan.args, dir);
      ASSERT_EQ(r.code, 0) << r.err;
      ASSERT_EQ(r.out.size(), static_cast<std::size_t>(length - playFrom) * W * H * 4);
      for (int k = playFrom; k < length; ++k)  // bgr0: green is the grey's level
        EXPECT_EQ(
            readNumbered(r.out, static_cast<std::size_t>(k - playFrom) * W * H * 4 + 1, 4).number,
            shown(k))
            << "played frame " << k;
    }
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace rk::render

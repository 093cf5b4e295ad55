// The playback pictures: the export's composite read from a time inside the timeline, run by
// Debian's ffmpeg on small generated media, frame for frame against the same graph run from the
// start, and the colours of its raw RGB frames.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "described_sources.h"
#include "lib/process.h"
#include "render/export_command.h"
#include "render_fixture.h"

namespace rk::render {
namespace {

namespace fs = std::filesystem;
using testing::doc;

rk::ProcessOutcome runPlaybackFfmpeg(const std::vector<std::string>& args, const fs::path& cwd) {
  rk::ProcessSpec spec;
  spec.program = "ffmpeg";
  spec.args = args;
  spec.cwd = cwd.string();
  spec.searchPath = true;
  return rk::runProcess(spec, nullptr);
}

class PlaybackPictures : public ::testing::Test {
 protected:
  static fs::path media;

  static void SetUpTestSuite() {
    media = fs::temp_directory_path() / ("rk_playback_" + std::to_string(::getpid()));
    fs::create_directories(media);
    auto make = [](std::vector<std::string> args) {
      args.insert(args.begin(), {"-y", "-v", "error"});
      ASSERT_EQ(runPlaybackFfmpeg(args, media).exitCode, 0) << args.back();
    };
    // Every frame differs and a keyframe comes once a second, so a seek to the wrong frame shows.
    make({"-f", "lavfi", "-i", "testsrc=s=160x90:r=30:d=3", "-c:v", "libx264", "-g", "30",
          "-pix_fmt", "yuv420p", "moving.mp4"});
    make({"-f", "lavfi", "-i", "testsrc2=s=160x90:r=30:d=3", "-c:v", "libx264", "-g", "30",
          "-pix_fmt", "yuv420p", "other.mp4"});
    make({"-f", "lavfi", "-i", "testsrc=s=80x60", "-frames:v", "1", "still.png"});
    // One colour coded in each matrix, limited range, as the canvases of each size read it.
    for (const char* m : {"bt601", "bt709"})
      make(
          {"-f", "lavfi", "-i", "color=c=0xC03020:s=64x36:r=10:d=1", "-vf",
           std::string("format=rgb24,scale=out_color_matrix=") + m + ":out_range=tv,format=yuv420p",
           "-c:v", "libx264", "-qp", "0", std::string("flat_") + m + ".mp4"});
  }
  static void TearDownTestSuite() { fs::remove_all(media); }

  timeline::Timeline withMedia(timeline::Timeline t) {
    for (auto& track : t.tracks)
      for (auto& clip : track.clips)
        if (clip.media_ref) clip.media_ref = (media / *clip.media_ref).string();
    return t;
  }

  // Runs a plan in its own folder; the raw frames it wrote.
  std::string pictures(const RenderPlan& p, const std::string& name) {
    fs::path work = media / name;
    fs::create_directories(work / "fonts");
    std::ofstream(work / p.graphFile.name) << p.graphFile.content;
    for (const NamedFile& f : p.assFiles) std::ofstream(work / f.name) << f.content;
    fs::path fonts = fs::path(RK_BINARY_DIR) / "fonts";
    for (const std::string& font : p.fonts)
      if (fs::exists(fonts / font))
        fs::copy_file(fonts / font, work / "fonts" / font, fs::copy_options::overwrite_existing);
    rk::ProcessOutcome o = runPlaybackFfmpeg(p.args, work);
    EXPECT_EQ(o.exitCode, 0) << name << ": " << o.err;
    return o.out;
  }
};
fs::path PlaybackPictures::media;

RenderPlan playbackPlanFrom(const timeline::Timeline& t, double from, Size picture) {
  ExportOptions o;
  o.lutExists = [](const std::string&) { return true; };
  o.playback = ExportOptions::Playback{from, picture};
  return buildRenderCommand(t, "ignored.mp4", o);
}

TEST_F(PlaybackPictures, FromInsideTheTimelineGivesTheWholeRunsFrames) {
  const std::string v = R"({"id": "v1", "kind": "video", "z": 0, "clips": [)";
  const std::string v2 = R"({"id": "v2", "kind": "video", "z": 1, "clips": [)";
  // Two clips, the second coming in over the first's last 20 frames by `transition`.
  const auto joined = [&](const std::string& transition) {
    return "[" + v +
           R"({"id": "a", "kind": "video", "media_ref": "moving.mp4", "timeline_in": 0, "timeline_out": 60, "source_in": 0, "source_out": 60},
              {"id": "b", "kind": "video", "media_ref": "other.mp4", "timeline_in": 60, "timeline_out": 88, "source_in": 20, "source_out": 48,
               "transition_in": {"kind": ")" +
           transition + R"(", "duration": 20}}]}])";
  };
  struct Case {
    const char* name;
    std::string tracks;
    double from;
  } cases[] = {
      {"plain",
       "[" + v +
           R"({"id": "a", "kind": "video", "media_ref": "moving.mp4", "timeline_in": 0, "timeline_out": 90, "source_in": 0, "source_out": 90}]}])",
       1.52},
      {"starts after",
       "[" + v +
           R"({"id": "a", "kind": "video", "media_ref": "moving.mp4", "timeline_in": 60, "timeline_out": 90, "source_in": 10, "source_out": 40}]}])",
       1.0},
      {"fast and cut",
       "[" + v +
           R"({"id": "a", "kind": "video", "media_ref": "moving.mp4", "timeline_in": 6, "timeline_out": 40, "source_in": 3, "source_out": 71, "speed": 2}]}])",
       0.8},
      {"lead-in across the start", joined("crossfade"), 55 / 30.0},
      {"inside a crossfade", joined("crossfade"), 63 / 30.0},
      {"after a crossfade", joined("crossfade"), 76 / 30.0},
      {"cut inside the transition", joined("dip-to-black"), 65 / 30.0},
      {"keyframed place and size",
       "[" + v +
           R"({"id": "a", "kind": "video", "media_ref": "other.mp4", "timeline_in": 0, "timeline_out": 90, "source_in": 0, "source_out": 90}]},)" +
           v2 +
           R"({"id": "p", "kind": "video", "media_ref": "moving.mp4", "timeline_in": 10, "timeline_out": 80, "source_in": 5, "source_out": 75,
               "transform": {"position": {"x": [{"t": 0, "v": 0.2}, {"t": 70, "v": 0.8}], "y": 0.5},
                             "scale": [{"t": 0, "v": 0.3}, {"t": 70, "v": 0.8}]}}]}])",
       1.2},
      {"still",
       "[" + v +
           R"({"id": "s", "kind": "image", "media_ref": "still.png", "timeline_in": 0, "timeline_out": 80, "fade": {"in": 60, "out": 0},
               "transform": {"position": {"x": 0.5, "y": 0.5}, "scale": [{"t": 0, "v": 0.4}, {"t": 80, "v": 1}]}}]}])",
       1.0},
      {"caption band",
       "[" + v +
           R"({"id": "a", "kind": "video", "media_ref": "moving.mp4", "timeline_in": 0, "timeline_out": 90, "source_in": 0, "source_out": 90}]},
              {"id": "t1", "kind": "text", "z": 1, "clips": [
               {"id": "c", "kind": "text", "timeline_in": 20, "timeline_out": 80, "content": [{"text": "hello there"}],
                "animation": {"entrance": "slide-up", "exit": "fade"}}]}])",
       1.1},
      {"ended before",
       "[" + v +
           R"({"id": "a", "kind": "video", "media_ref": "other.mp4", "timeline_in": 0, "timeline_out": 30, "source_in": 0, "source_out": 30},
              {"id": "b", "kind": "video", "media_ref": "moving.mp4", "timeline_in": 30, "timeline_out": 90, "source_in": 0, "source_out": 60}]}])",
       1.5},
      {"blend mode",
       "[" + v +
           R"({"id": "a", "kind": "video", "media_ref": "other.mp4", "timeline_in": 0, "timeline_out": 90, "source_in": 0, "source_out": 90}]},)" +
           v2 +
           R"({"id": "p", "kind": "video", "media_ref": "moving.mp4", "timeline_in": 0, "timeline_out": 90, "source_in": 0, "source_out": 90,
               "transform": {"scale": 0.5, "position": {"x": 0.3, "y": 0.3}}, "blend": "screen"}]}])",
       1.4},
  };
  const Size picture{96, 54};
  const std::size_t frameBytes = 96 * 54 * 4;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    timeline::Timeline t = withMedia(doc(c.tracks, 160, 90, 30));
    RenderPlan whole = playbackPlanFrom(t, 0, picture);
    RenderPlan part = playbackPlanFrom(t, c.from, picture);
    // From the start, the graph is the export's with the monitor's stage added and the layers
    // that start a second or more in led in by their stand-ins.
    ExportOptions exportOptions;
    exportOptions.lutExists = [](const std::string&) { return true; };
    RenderPlan exported = buildRenderCommand(t, "out.mp4", exportOptions);
    EXPECT_EQ(
        testing::withoutLeadIns(whole.filterComplex.substr(0, whole.filterComplex.rfind(';'))),
        exported.filterComplex);

    const int skipped = static_cast<int>(std::floor(c.from * 30 + 1e-6));
    EXPECT_NEAR(part.fromSec, skipped / 30.0, 1e-9);
    EXPECT_NEAR(part.duration, whole.duration - part.fromSec, 1e-9);
    const std::string all = pictures(whole, std::string(c.name) + " whole");
    const std::string tail = pictures(part, std::string(c.name) + " part");
    ASSERT_EQ(all.size() % frameBytes, 0u);
    ASSERT_EQ(tail.size(), all.size() - skipped * frameBytes);
    for (std::size_t f = 0; f * frameBytes < tail.size(); ++f) {
      int worst = 0;
      for (std::size_t b = 0; b < frameBytes; ++b)
        worst = std::max(
            worst, std::abs(static_cast<int>(static_cast<unsigned char>(tail[f * frameBytes + b])) -
                            static_cast<unsigned char>(all[(f + skipped) * frameBytes + b])));
      EXPECT_LE(worst, 2) << "frame " << f << " after the start";
    }
  }
}

TEST_F(PlaybackPictures, RawFramesCarryTheColoursInBgrOrder) {
  // An SD and an HD canvas, each plain and taken through RGB by a blend mode (screen over black
  // leaves the colour as it is).
  struct Case {
    int w, h;
    const char* source;
    const char* blend;
  } cases[] = {{320, 180, "flat_bt601.mp4", "normal"},
               {320, 180, "flat_bt601.mp4", "screen"},
               {1280, 720, "flat_bt709.mp4", "normal"},
               {1280, 720, "flat_bt709.mp4", "screen"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.h) + " " + c.blend);
    timeline::Timeline t = withMedia(doc(
        std::string(
            R"([{"id": "v1", "kind": "video", "z": 0, "clips": [{"id": "a", "kind": "video", "media_ref": ")") +
            c.source +
            R"(", "timeline_in": 0, "timeline_out": 10, "source_in": 0, "source_out": 10, "fit": "cover", "blend": ")" +
            c.blend + R"("}]}])",
        c.w, c.h, 10));
    const int w = c.w / 4, h = c.h / 4;
    RenderPlan p = playbackPlanFrom(t, 0.5, {w, h});
    const std::string frames = pictures(p, std::to_string(c.h) + c.blend);
    ASSERT_EQ(frames.size(), 5u * w * h * 4);
    // Within the rounding of the scaler's fast path; another matrix or range is off by 10 or more.
    const std::size_t mid = ((h / 2) * w + w / 2) * 4;
    EXPECT_NEAR(static_cast<unsigned char>(frames[mid]), 0x20, 5);
    EXPECT_NEAR(static_cast<unsigned char>(frames[mid + 1]), 0x30, 5);
    EXPECT_NEAR(static_cast<unsigned char>(frames[mid + 2]), 0xC0, 5);
  }
}

TEST(PlaybackArguments, PicturesOnlyToTheStandardOutput) {
  timeline::Timeline t = doc(R"([
    {"id": "v1", "kind": "video", "z": 0, "clips": [
      {"id": "a", "kind": "video", "media_ref": "/m/a.mp4", "timeline_in": 0, "timeline_out": 300, "source_in": 30, "source_out": 330}]},
    {"id": "a1", "kind": "audio", "z": 0, "clips": [
      {"id": "s", "kind": "audio", "media_ref": "/m/s.wav", "timeline_in": 0, "timeline_out": 300}]}])",
                             640, 360, 30);
  ExportOptions o;
  o.playback = ExportOptions::Playback{99, {320, 180}};  // past the end: the last frame
  o.branding = Branding{"/b/w.png", "/b/e.mp4"};
  RenderPlan p = buildRenderCommand(t, "out.mp4", o);
  const std::vector<std::string> tail = {"-map",        "[pictures]", "-an",      "-fps_mode",
                                         "passthrough", "-f",         "rawvideo", "-pix_fmt",
                                         "bgr0",        "pipe:1"};
  ASSERT_GE(p.args.size(), tail.size());
  EXPECT_TRUE(std::equal(tail.begin(), tail.end(), p.args.end() - tail.size()));
  for (const char* absent :
       {"-progress", "out.mp4", "file:/m/s.wav", "file:/b/w.png", "-c:v", "-t"})
    EXPECT_EQ(std::count(p.args.begin(), p.args.end(), absent), 0) << absent;
  EXPECT_EQ(p.filterComplex.find(":a]"), std::string::npos);
  // The video is read from near its last frame, not from its start.
  auto ss = std::find(p.args.begin(), p.args.end(), "-ss");
  ASSERT_NE(ss, p.args.end());
  EXPECT_GT(std::stod(*(ss + 1)), 10.0);
  EXPECT_NEAR(p.fromSec, 299 / 30.0, 1e-9);
  EXPECT_NEAR(p.duration, 1 / 30.0, 1e-9);
  EXPECT_EQ(p.fps, 30);
}

// Layers that start well into a playing run, through each way a layer is laid (a cut list, one
// read onward by a shared reader, bars, blend modes, rotation and fades, animated place and size,
// stills, glow and looks, a window past its source's end, every kind of incoming transition), with
// a caption band between the tracks, at a rate whose half second is not a whole number of frames
// and an odd size, played from the start and from exactly where a lead-in begins: the run's frames
// are those of the same graph with the stand-ins taken out. A layer with a custom effect is left
// as it is.
TEST_F(PlaybackPictures, LedInLayersLeaveEveryFrameOfTheRun) {
  const int fps = 23, w = 97, h = 55;
  // A clip and the next one coming in over it by `kind`, `duration` frames long.
  const auto incoming = [](const std::string& kind, int duration) {
    return R"({"id": "o", "kind": "video", "media_ref": "other.mp4", "in": 2.5, "out": 3.3, "src": 0},
              {"id": "p", "kind": "video", "media_ref": "moving.mp4", "in": 3.3, "out": 4.2, "src": 1, "transition_in": {"kind": ")" +
           kind + R"(", "duration": )" + std::to_string(duration) + "}}";
  };
  struct Case {
    const char* name;
    std::string clips;  // times in seconds: "in", "out", "src", "srcout"
    bool ledIn;
  } cases[] = {
      {"plain",
       R"({"id": "p", "kind": "video", "media_ref": "moving.mp4", "in": 2.5, "out": 4, "src": 0.2})",
       true},
      {"cut list",
       R"({"id": "p", "kind": "video", "media_ref": "moving.mp4", "in": 2.5, "out": 3, "src": 0.2},
                     {"id": "q", "kind": "video", "media_ref": "other.mp4", "in": 3, "out": 3.5, "src": 1})",
       true},
      // Read from the run's start: its three readers would all catch up at once, late in the run.
      {"cut list of three readers",
       R"({"id": "p", "kind": "video", "media_ref": "moving.mp4", "in": 2.5, "out": 3, "src": 0.2},
                     {"id": "q", "kind": "video", "media_ref": "other.mp4", "in": 3, "out": 3.5, "src": 1},
                     {"id": "r", "kind": "image", "media_ref": "still.png", "in": 3.5, "out": 4})",
       false},
      {"read onward",
       R"({"id": "p", "kind": "video", "media_ref": "moving.mp4", "in": 2.5, "out": 3, "src": 0.2, "srcout": 0.7},
                        {"id": "q", "kind": "video", "media_ref": "moving.mp4", "in": 3, "out": 3.5, "src": 0.7, "srcout": 1.2},
                        {"id": "r", "kind": "video", "media_ref": "other.mp4", "in": 3.5, "out": 4, "src": 1.0, "srcout": 1.5})",
       true},
      {"bars",
       R"({"id": "p", "kind": "video", "media_ref": "moving.mp4", "in": 2.5, "out": 4, "src": 0.2, "fit": "contain", "transform": {"scale": 0.5, "position": {"x": 0.3, "y": 0.4}}})",
       true},
      {"screen",
       R"({"id": "p", "kind": "video", "media_ref": "moving.mp4", "in": 2.5, "out": 4, "src": 0.2, "blend": "screen"})",
       true},
      {"multiply",
       R"({"id": "p", "kind": "video", "media_ref": "moving.mp4", "in": 2.5, "out": 4, "src": 0.2, "blend": "multiply", "opacity": 0.6})",
       true},
      {"rotate and fade",
       R"({"id": "p", "kind": "video", "media_ref": "moving.mp4", "in": 2.5, "out": 4, "src": 0.2, "rotate": 30, "fade": {"in": 10, "out": 5}})",
       true},
      {"moving",
       R"({"id": "p", "kind": "video", "media_ref": "moving.mp4", "in": 2.5, "out": 4, "src": 0.2,
                    "transform": {"position": {"x": [{"t": 0, "v": 0.2}, {"t": 20, "v": 0.8}], "y": 0.5}, "scale": [{"t": 0, "v": 0.3}, {"t": 30, "v": 0.8}]}})",
       true},
      {"still",
       R"({"id": "s", "kind": "image", "media_ref": "still.png", "in": 2.5, "out": 4, "fit": "contain"})",
       true},
      {"glow and looks",
       R"({"id": "p", "kind": "video", "media_ref": "moving.mp4", "in": 2.5, "out": 4, "src": 0.2, "glow": 0.6,
                            "effects": [{"type": "motion", "params": {"frames": 3}}, {"type": "grain"}, {"type": "chroma", "params": {"color": "#FFFFFF"}}]})",
       true},
      {"past its source",
       R"({"id": "p", "kind": "video", "media_ref": "moving.mp4", "in": 2.5, "out": 4, "src": 2.5, "speed": 0.5},
                            {"id": "q", "kind": "video", "media_ref": "moving.mp4", "in": 4, "out": 4.5, "src": 3.4})",
       true},
      {"crossfade", incoming("crossfade", 11), true},
      {"wipe", incoming("wipe-r", 10), true},
      {"whip", incoming("whip", 9), true},
      {"dip", incoming("dip-to-white", 12), true},
      {"custom effect",
       R"({"id": "p", "kind": "video", "media_ref": "moving.mp4", "in": 2.5, "out": 4, "src": 0.2, "blend": "add", "effects": [{"type": "custom", "params": {"expr": "hue=s=0"}}]})",
       false},
  };
  const std::regex seconds(R"re("(in|out|src|srcout)": ([0-9.]+))re");
  const auto frames = [&](double sec) { return std::to_string(std::lround(sec * fps)); };
  for (const Case& c : cases) {
    std::string clips, rest = c.clips;
    for (std::smatch m; std::regex_search(rest, m, seconds); rest = m.suffix().str()) {
      const std::string key = m[1] == "in"    ? "timeline_in"
                              : m[1] == "out" ? "timeline_out"
                              : m[1] == "src" ? "source_in"
                                              : "source_out";
      clips += m.prefix().str() + "\"" + key + "\": " + frames(std::stod(m[2]));
    }
    clips += rest;
    const std::string tracks =
        R"([{"id": "v1", "kind": "video", "z": 0, "clips": [{"id": "a", "kind": "video", "media_ref": "other.mp4", "timeline_in": 0, "timeline_out": )" +
        frames(4.6) + R"(, "source_in": 0}]},
            {"id": "t1", "kind": "text", "z": 1, "clips": [{"id": "c", "kind": "text", "timeline_in": )" +
        frames(2.7) + R"(, "timeline_out": )" + frames(3.6) +
        R"(, "content": [{"text": "over"}]}]},
            {"id": "v2", "kind": "video", "z": 2, "clips": [)" +
        clips + "]}]";
    const timeline::Timeline t = withMedia(doc(tracks, w, h, fps));
    // From the start, and from the last frame a lead-in of two stand-ins 12 frames apart reaches.
    for (const long long from : {0LL, static_cast<long long>(std::lround(2.5 * fps)) - 24}) {
      const std::string name = std::string(c.name) + " from frame " + std::to_string(from);
      SCOPED_TRACE(name);
      ExportOptions o = testing::described({});
      o.playback = ExportOptions::Playback{static_cast<double>(from) / fps, {w, h}};
      const RenderPlan played = buildRenderCommand(t, "ignored.mp4", o);
      RenderPlan plain = played;
      plain.graphFile.content = testing::withoutLeadIns(played.graphFile.content);
      EXPECT_EQ(plain.graphFile.content != played.graphFile.content, c.ledIn);
      if (!c.ledIn) continue;
      const std::string led = pictures(played, name + " led in");
      EXPECT_EQ(led.size(), static_cast<std::size_t>(std::lround(4.6 * fps) - from) * w * h * 4);
      EXPECT_TRUE(led == pictures(plain, name + " plain")) << played.graphFile.content;
    }
  }
}

}  // namespace
}  // namespace rk::render

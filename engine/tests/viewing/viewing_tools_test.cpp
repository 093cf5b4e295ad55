// inspect_media, inspect_color and inspect_timeline with real ffmpeg on media made at run time,
// and the pure sampling and scope rules behind them.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>

#include "../transcript/tool_fixture.h"
#include "tools/viewing/frame_sampling.h"
#include "tools/viewing/viewing_tools.h"
#include "tools/vision/compact_encode.h"

namespace rk::testing {
namespace {

TEST(FrameSampling, SamplingRules) {
  EXPECT_EQ(viewing::evenFrameNums(0, 100, 5), (std::vector<long long>{0, 25, 50, 74, 99}));
  EXPECT_EQ(viewing::evenFrameNums(10, 12, 5), (std::vector<long long>{10, 11}));
  EXPECT_EQ(viewing::evenFrameNums(10, 10, 5), (std::vector<long long>{10}));
  EXPECT_EQ(viewing::evenTimes(0, 10, 4), (std::vector<double>{1.25, 3.75, 6.25, 8.75}));
  EXPECT_EQ(viewing::evenTimes(2, 2, 4), (std::vector<double>{2}));
  EXPECT_EQ(viewing::mediaKind("a.mp4", Json{{"video", {{"width", 2}}}, {"duration_s", nullptr}}),
            "image");
  EXPECT_EQ(viewing::mediaKind("a.mp4", Json{{"video", {{"width", 2}}}, {"duration_s", 3}}),
            "video");
  EXPECT_EQ(viewing::mediaKind("a.mp4", Json{{"audio", {{"codec", "aac"}}}}), "audio");
  EXPECT_TRUE(viewing::isGemini("  Gemini-2.5-pro"));
  EXPECT_FALSE(viewing::isGemini("claude"));
}

TEST(FrameSampling, ScopesAndGradeGap) {
  std::vector<std::uint8_t> grey(300 * 3, 128);
  Json s = viewing::colorScopes(grey.data(), 300);
  EXPECT_EQ(s["saturation"], 0);
  EXPECT_EQ(s["hue_histogram"], Json(std::vector<double>(12, 0.0)));
  // 1 % black pixels.
  std::vector<std::uint8_t> mostlyWhite(100 * 3, 255);
  mostlyWhite[0] = mostlyWhite[1] = mostlyWhite[2] = 0;
  s = viewing::colorScopes(mostlyWhite.data(), 100);
  EXPECT_DOUBLE_EQ(s["clip_low_pct"].get<double>(), 1.0);
  EXPECT_DOUBLE_EQ(s["clip_high_pct"].get<double>(), 99.0);

  const Json gap =
      viewing::colorGapHints({{"mean_luma", 0.3}, {"saturation", 0.5}, {"warm_cool", 0.1}},
                             {{"mean_luma", 0.5}, {"saturation", 0.48}, {"warm_cool", 0.0}});
  const Json hints = Json::array({"exposure +0.20 (subject darker)", "temperature cooler (-0.10)"});
  EXPECT_EQ(gap["hints"], hints);
}

struct ViewingToolsTest : ToolFixture {
  void registerMoreTools() override { tools::registerViewingTools(registry); }
  void SetUp() override {
    ToolFixture::SetUp();
    inLibrary("");
    makeVideo(dir + "/library/clip.mp4", 2, true);
    makeImage(dir + "/library/red.png", "64x48");
    ffmpeg({"-f", "lavfi", "-i", "color=c=blue:size=64x48", "-frames:v", "1",
            dir + "/library/blue.png"});
  }
  static std::vector<std::string> attachedPaths(const Json& r) {
    std::vector<std::string> out;
    for (const auto& a : r["_attachments"]) out.push_back(textOf(a, "path"));
    return out;
  }
};

TEST_F(ViewingToolsTest, MediaIsSampledWithItsTranscriptUnderPerCallNames) {
  const Json args = {{"media_ref", "library/clip.mp4"},
                     {"max_frames", 3},
                     {"start_seconds", 0},
                     {"end_seconds", 2}};
  Json r = tool("inspect_media", args);
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["kind"], "video");
  EXPECT_EQ(r["media_ref"], "library/clip.mp4");
  EXPECT_EQ(r["frames_attached"], 3);
  const auto first = attachedPaths(r);
  ASSERT_EQ(first.size(), 3u);
  for (const auto& p : first) EXPECT_TRUE(fs::exists(p)) << p;
  EXPECT_EQ(r["_attachments"][0]["caption"], "inspect_media frame @0.33s");
  EXPECT_EQ(r["transcript"]["format"], "[text, start_s, end_s]");
  EXPECT_EQ(r["transcript"]["segments"][0], Json::parse(R"(["Hello world.", 0.0, 1.5])"));
  // Two calls never share a frame file.
  const auto second = attachedPaths(tool("inspect_media", args));
  for (const auto& p : second) EXPECT_EQ(std::count(first.begin(), first.end(), p), 0) << p;

  r = tool("inspect_media", {{"media_ref", "library/clip.mp4"},
                             {"_model_id", "gemini-2.5-flash"},
                             {"sample_fps", 2},
                             {"word_timestamps", true}});
  ASSERT_EQ(r["video_attached"], true) << r.dump();
  EXPECT_EQ(r["_attachments"][0]["kind"], "video");
  const std::string caption = textOf(r["_attachments"][0], "caption");
  EXPECT_EQ(caption.rfind("inspect_media video clip.mp4 [0.00-2.", 0), 0u) << caption;
  EXPECT_EQ(caption.substr(caption.size() - 9), "s] @ 2fps") << caption;
  EXPECT_TRUE(fs::exists(textOf(r["_attachments"][0], "path")));
  // The window ends with the file (about 2 s): the words that start later are left out.
  EXPECT_EQ(r["transcript"]["words"].size(), 3u);

  r = tool("inspect_media", {{"media_ref", "library/red.png"}});
  ASSERT_EQ(r["kind"], "image") << r.dump();
  EXPECT_EQ(r["width"], 64);
  EXPECT_EQ(r["_attachments"][0]["caption"], "inspect_media image red.png");
  EXPECT_EQ(r["media_ref"], "library/red.png");

  EXPECT_EQ(
      tool("inspect_media", {{"media_ref", dir + "/library/clip.mp4"}})["error"],
      "media not found: " + dir + "/library/clip.mp4. Pass a library id/filename or a clip_id.");
  EXPECT_EQ(tool("inspect_media", Json::object())["error"],
            "provide media_ref (a library asset) or clip_id (a placed timeline clip).");
  for (const auto& f : filesUnder(dir + "/internals/cache"))
    EXPECT_EQ(f.find(".tmp-"), std::string::npos) << f;
}

// A source whose frames show their numbers (25 a second), as numberShown reads them.
const char* NUMBERED =
    "color=black:size=192x16:rate=25,format=gray,"
    "geq=lum='255*mod(floor(N/pow(2,floor(X/16))),2)',format=yuv420p";

// The number a still of the numbered source shows: twelve stripes across, white for a 1 bit.
long long numberShown(const std::string& png) {
  const auto r = runProcess(ProcessSpec{
      "ffmpeg",
      {"-v", "error", "-i", png, "-vf", "scale=192:16", "-f", "rawvideo", "-pix_fmt", "gray", "-"},
      std::nullopt,
      true});
  if (r.exitCode != 0 || r.out.size() < 192 * 16) return -1;
  long long n = 0;
  for (int bit = 0; bit < 12; ++bit)
    if (static_cast<unsigned char>(r.out[8 * 192 + bit * 16 + 8]) > 128) n |= 1LL << bit;
  return n;
}

// A source's stills are its frames at their own times in every container: a seek in a transport
// stream lands on no key frame (the picture came from whichever key frame followed), and AVI
// times its frames in decode order (B-frames showed the picture two frames early). Each source
// frame shows its number; the still at t is the first frame at or after t.
TEST_F(ViewingToolsTest, SourceStillsAreTheFramesAtTheirTimesInEveryContainer) {
  for (const char* name : {"numbered.mp4", "numbered.ts", "numbered.avi", "numbered.mkv"}) {
    SCOPED_TRACE(name);
    ffmpeg({"-f", "lavfi", "-i", NUMBERED, "-t", "12", "-c:v", "libx264", "-preset", "veryfast",
            "-crf", "10", "-bf", "3", "-g", "125", "-sc_threshold", "0", dir + "/library/" + name});
    const Json r = tool("inspect_media", {{"media_ref", inLibrary(name)},
                                          {"max_frames", 4},
                                          {"start_seconds", 5},
                                          {"end_seconds", 11}});
    EXPECT_EQ(r["frames_attached"], 4) << r.dump();
    const auto stills = attachedPaths(r);
    for (std::size_t i = 0; i < stills.size() && i < r["frames"].size(); ++i) {
      const double t = r["frames"][i]["t"].get<double>();
      EXPECT_EQ(numberShown(stills[i]), static_cast<long long>(std::ceil(t * 25 - 1e-6)))
          << "at " << t << " s";
    }
  }
}

// The re-encode a video model is sent starts on its window's frame as the stills do: a plain seek
// started a transport stream's window on the next key frame, seconds late, and an AVI's two
// frames early. The sound kept with it is the window's.
TEST_F(ViewingToolsTest, CompactVideoEncodesStartOnTheFrameAtTheWindowsStart) {
  const auto ctx = toolCtx();
  for (const char* name : {"numbered.ts", "numbered.avi"}) {
    SCOPED_TRACE(name);
    const std::string source = dir + "/library/" + name;
    ffmpeg({"-f",
            "lavfi",
            "-i",
            NUMBERED,
            "-f",
            "lavfi",
            "-i",
            "sine=frequency=440",
            "-t",
            "12",
            "-c:v",
            "libx264",
            "-preset",
            "veryfast",
            "-crf",
            "10",
            "-bf",
            "3",
            "-g",
            "125",
            "-sc_threshold",
            "0",
            "-c:a",
            "mp2",
            source});
    tools::VideoEncodeOptions o;
    o.maxDim = 16;
    o.keepAudio = true;
    o.start = 6.1;
    o.end = 8.1;
    const std::string mp4 = tools::encodeVideoForGemini(*ctx, source, o);
    EXPECT_EQ(numberShown(mp4), 153);  // the first frame at or after 6.1 s
    const auto sound =
        runProcess(ProcessSpec{"ffprobe",
                               {"-v", "error", "-select_streams", "a:0", "-show_entries",
                                "stream=duration", "-of", "csv=p=0", mp4},
                               std::nullopt,
                               true});
    EXPECT_NEAR(std::atof(sound.out.c_str()), 2.0, 0.1) << sound.out;
  }
}

// The streams of a file, "<type>:<duration>" each, in order.
std::vector<std::string> streamsOf(const std::string& file) {
  const auto r = runProcess(ProcessSpec{
      "ffprobe",
      {"-v", "error", "-show_entries", "stream=codec_type,duration", "-of", "csv=p=0", file},
      std::nullopt,
      true});
  std::vector<std::string> out;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty())
      out.push_back(line.substr(0, line.find(',')) + ":" +
                    (line.find(',') == std::string::npos ? "" : line.substr(line.find(',') + 1)));
  return out;
}

// A music file's cover is a still attached to its sound, not a video: the file is inspected as
// sound, attached as sound for a video model and transcribed for the others. A video that carries a
// cover beside its moving picture stays a video, and its moving picture is sent.
TEST_F(ViewingToolsTest, ACoverAttachedToSoundIsNoVideo) {
  makeImage(dir + "/library/art.png", "64x64");
  const std::vector<std::string> tone = {
      "-f", "lavfi", "-i", "sine=frequency=440:duration=3", "-i", dir + "/library/art.png"};
  const std::pair<const char*, std::vector<std::string>> covered[] = {
      {"tune.mp3", {"-c:a", "libmp3lame", "-c:v", "png"}},
      {"tune.m4a", {"-c:a", "aac", "-c:v", "mjpeg"}},
  };
  for (const auto& [name, coding] : covered) {
    std::vector<std::string> a = tone;
    a.insert(a.end(), {"-map", "0:a", "-map", "1:v"});
    a.insert(a.end(), coding.begin(), coding.end());
    a.insert(a.end(), {"-disposition:v", "attached_pic", dir + "/library/" + name});
    ffmpeg(a);
    for (const char* model : {"gemini-2.5-flash", "claude-sonnet"}) {
      SCOPED_TRACE(std::string(name) + " for " + model);
      const Json r = tool("inspect_media", {{"media_ref", inLibrary(name)},
                                            {"start_seconds", 0},
                                            {"end_seconds", 3},
                                            {"attach_audio", true},
                                            {"_model_id", model}});
      ASSERT_EQ(r["ok"], true) << r.dump();
      EXPECT_EQ(r["kind"], "audio") << r.dump();
      EXPECT_FALSE(r.contains("attach_error")) << r.dump();
      EXPECT_FALSE(r["transcript"].contains("error")) << r.dump();
      if (std::string(model).rfind("gemini", 0) == 0) {
        EXPECT_EQ(r["audio_attached"], true);
        ASSERT_EQ(r["_attachments"].size(), 1u) << r.dump();
        EXPECT_EQ(r["_attachments"][0]["kind"], "audio");
        const auto streams = streamsOf(textOf(r["_attachments"][0], "path"));
        ASSERT_EQ(streams.size(), 1u);
        EXPECT_EQ(streams[0].rfind("audio:", 0), 0u) << streams[0];
      } else {
        EXPECT_EQ(r["frames_attached"], 0);
      }
    }
  }

  ffmpeg({"-i", dir + "/library/art.png", "-i", dir + "/library/clip.mp4", "-map", "0:v", "-map",
          "1:v", "-map", "1:a", "-c:v:0", "mjpeg", "-disposition:v:0", "attached_pic", "-c:v:1",
          "copy", "-c:a", "copy", dir + "/library/covered.mp4"});
  Json r = tool("inspect_media", {{"media_ref", "library/covered.mp4"},
                                  {"_model_id", "gemini-2.5-flash"},
                                  {"attach_audio", true}});
  ASSERT_EQ(r["video_attached"], true) << r.dump();
  EXPECT_EQ(r["metadata"]["video"]["width"], 160) << "the moving picture's, not the cover's";
  EXPECT_FALSE(r["metadata"]["video"].contains("cover"));
  const auto streams = streamsOf(textOf(r["_attachments"][0], "path"));
  ASSERT_EQ(streams.size(), 2u);
  EXPECT_EQ(streams[0].rfind("video:", 0), 0u);
  r = tool("inspect_media", {{"media_ref", "library/covered.mp4"}, {"max_frames", 2}});
  EXPECT_EQ(r["kind"], "video");
  EXPECT_EQ(r["frames_attached"], 2) << r.dump();
}

// A video model is sent the window's sound for all of the window, silence where the source has
// none: a window wholly before a sound that starts late went without a sound track, while the
// answer said the sound was attached. A window over the sound's start keeps the sound where it is.
TEST_F(ViewingToolsTest, AWindowBeforeALateSoundIsSentWithItsSilence) {
  ffmpeg({"-f",
          "lavfi",
          "-i",
          "testsrc=size=64x48:rate=25:duration=5",
          "-itsoffset",
          "3",
          "-f",
          "lavfi",
          "-i",
          "sine=frequency=1000:duration=2",
          "-map",
          "0:v",
          "-map",
          "1:a",
          "-c:v",
          "libx264",
          "-pix_fmt",
          "yuv420p",
          "-c:a",
          "aac",
          dir + "/library/late.mp4"});
  struct Window {
    double start, end;
    double loudFrom;  // where the sound is heard in the sent clip; none when past its end
  };
  for (const Window w : {Window{1.0, 2.5, 9}, Window{2.5, 4.0, 0.5}}) {
    SCOPED_TRACE(std::to_string(w.start) + " to " + std::to_string(w.end));
    const Json r = tool("inspect_media", {{"media_ref", "library/late.mp4"},
                                          {"start_seconds", w.start},
                                          {"end_seconds", w.end},
                                          {"attach_audio", true},
                                          {"_model_id", "gemini-2.5-flash"}});
    ASSERT_EQ(r["video_attached"], true) << r.dump();
    EXPECT_EQ(r["audio_attached_with_video"], true);
    const std::string sent = textOf(r["_attachments"][0], "path");
    const auto pcm = runProcess(ProcessSpec{"ffmpeg",
                                            {"-v", "error", "-i", sent, "-map", "0:a:0", "-ac", "1",
                                             "-ar", "8000", "-f", "s16le", "pipe:1"},
                                            std::nullopt,
                                            true});
    ASSERT_EQ(pcm.exitCode, 0) << pcm.err;
    const std::size_t samples = pcm.out.size() / 2;
    EXPECT_NEAR(samples / 8000.0, w.end - w.start, 0.05);
    // The first loud sample: the sound's start, or none.
    std::optional<double> loud;
    for (std::size_t i = 0; i < samples && !loud; ++i) {
      const int v =
          static_cast<std::int16_t>(static_cast<unsigned char>(pcm.out[2 * i]) |
                                    (static_cast<unsigned char>(pcm.out[2 * i + 1]) << 8));
      if (std::abs(v) > 3000) loud = i / 8000.0;
    }
    if (w.loudFrom > w.end - w.start)
      EXPECT_FALSE(loud) << *loud;
    else
      EXPECT_NEAR(loud.value_or(-1), w.loudFrom, 0.05);
  }
}

TEST_F(ViewingToolsTest, ColorScopesOfAFileAgainstAReference) {
  Json r =
      tool("inspect_color", {{"media_ref", "library/red.png"}, {"reference", "library/blue.png"}});
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["subject"], "media");
  EXPECT_NEAR(r["scopes"]["mean"][0].get<double>(), 1.0, 0.02);
  EXPECT_NEAR(r["scopes"]["mean"][2].get<double>(), 0.0, 0.02);
  EXPECT_NEAR(r["reference_scopes"]["mean"][2].get<double>(), 1.0, 0.02);
  EXPECT_LT(r["gap"]["d_warm_cool"].get<double>(), -0.9);
  EXPECT_EQ(r["_attachments"].size(), 2u);

  // A video's raw frame is a still at 1 s.
  r = tool("inspect_color", {{"media_ref", "library/clip.mp4"}});
  ASSERT_EQ(r["ok"], true) << r.dump();

  EXPECT_EQ(tool("inspect_color", Json::object())["error"], "provide clip_id or media_ref");
  EXPECT_EQ(tool("inspect_color", {{"media_ref", dir + "/library/red.png"}})["error"],
            "could not render/sample a frame to measure");
  EXPECT_EQ(tool("inspect_color", {{"media_ref", "library/../library/red.png"}})["error"],
            "could not render/sample a frame to measure");
}

TEST_F(ViewingToolsTest, TheTimelineIsRenderedAndSampledAtFrames) {
  writeTimeline(timelineOf(Json::array({track("v1", "video",
                                              Json::array({{{"id", "v_1"},
                                                            {"kind", "video"},
                                                            {"media_ref", "library/clip.mp4"},
                                                            {"timeline_in", 0},
                                                            {"timeline_out", 60},
                                                            {"source_in", 0},
                                                            {"source_out", 60}}}))})));
  Json r = tool("inspect_timeline", {{"start_frame", 0}, {"end_frame", 60}, {"max_frames", 3}});
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["frame_numbers"], Json::parse("[0, 30, 59]"));
  EXPECT_EQ(r["frames_attached"], 3);
  EXPECT_EQ(r["_attachments"][2]["caption"], "timeline frame 59 (1.97s)");
  for (const auto& p : attachedPaths(r)) EXPECT_TRUE(fs::exists(p)) << p;
  // The render is cached by content: one encode for two looks.
  r = tool("inspect_timeline", {{"start_frame", 30}, {"end_frame", 60}, {"max_frames", 2}});
  ASSERT_EQ(r["ok"], true) << r.dump();
  std::size_t renders = 0;
  for (const auto& f : filesUnder(dir + "/internals/cache/inspect"))
    if (f.rfind("tl_", 0) == 0 && f.size() > 4 && f.substr(f.size() - 4) == ".mp4") ++renders;
  EXPECT_EQ(renders, 1u);

  r = tool("inspect_color", {{"clip_id", "v_1"}, {"at_frame", 10}});
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["subject"], "clip");

  writeTimeline(timelineOf(Json::array({track("v1", "video", Json::array())})));
  EXPECT_EQ(tool("inspect_timeline", Json::object())["error"],
            "timeline is empty — add clips first");
}

// A Matroska file written to a pipe states no length: it is still a video, measured from its
// packets; one frame of it is a still.
TEST_F(ViewingToolsTest, AVideoThatStatesNoLengthIsStillAVideo) {
  for (const auto& [frames, kind] : {std::pair{"60", "video"}, std::pair{"1", "image"}}) {
    SCOPED_TRACE(frames);
    const auto piped = runProcess(
        ProcessSpec{"ffmpeg",
                    {"-v", "error", "-f", "lavfi", "-i", "testsrc2=s=64x48:r=30", "-frames:v",
                     frames, "-c:v", "libx264", "-pix_fmt", "yuv420p", "-f", "matroska", "pipe:1"},
                    std::nullopt,
                    true});
    ASSERT_EQ(piped.exitCode, 0) << piped.err;
    const std::string name = std::string("piped_") + frames + ".mkv";
    writeFile(dir + "/library/" + name, piped.out);
    const Json r = tool("inspect_media", {{"media_ref", "library/" + name}, {"max_frames", 2}});
    ASSERT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(r["kind"], kind) << r.dump();
    if (std::string(kind) == "video") {
      EXPECT_EQ(r["frames_attached"], 2);
      EXPECT_NEAR(r["duration_s"].get<double>(), 2.0, 0.05) << r.dump();
    }
  }
}

// A clip's frame is measured where the timeline shows it, at every rate: frames alternately dark
// and light, asked for one by one.
TEST_F(ViewingToolsTest, ColorOfAClipIsMeasuredOnTheAskedFrame) {
  for (const int fps : {30, 24}) {
    SCOPED_TRACE(fps);
    const std::string name = "blink_" + std::to_string(fps) + ".mp4";
    ffmpeg({"-f", "lavfi", "-i", "color=c=black:s=64x48:d=1:r=" + std::to_string(fps), "-vf",
            "geq=lum='if(mod(N,2),235,16)':cb=128:cr=128", "-c:v", "libx264", "-qp", "0",
            "-pix_fmt", "yuv420p", dir + "/library/" + name});
    writeTimeline(timelineOf(Json::array({track("v1", "video",
                                                Json::array({{{"id", "v_1"},
                                                              {"kind", "video"},
                                                              {"media_ref", "library/" + name},
                                                              {"timeline_in", 0},
                                                              {"timeline_out", 14},
                                                              {"source_in", 0},
                                                              {"source_out", 14}}}))}),
                             fps));
    std::string seen;
    for (int at = 0; at < 6; ++at) {
      const Json r = tool("inspect_color", {{"clip_id", "v_1"}, {"at_frame", at}});
      ASSERT_EQ(r["ok"], true) << r.dump();
      seen += r["scopes"]["mean_luma"].get<double>() > 0.5 ? "L" : "d";
    }
    EXPECT_EQ(seen, "dLdLdL");
  }
}

// The looking renders are the export's own: a clip's LUT is applied (a no-red grade takes the red
// out of the measured frame), and an audio clip whose file has no audio stream is left out rather
// than breaking the render.
TEST_F(ViewingToolsTest, RendersGradeAndSkipSilentAudioAsTheExportDoes) {
  std::string cube = "LUT_3D_SIZE 2\n";
  for (int b = 0; b < 2; ++b)
    for (int g = 0; g < 2; ++g)
      for (int r = 0; r < 2; ++r) cube += "0 " + std::to_string(g) + " " + std::to_string(b) + "\n";
  writeFile(dir + "/library/no-red.cube", cube);
  makeVideo(dir + "/library/silent.mp4", 2, false);
  ffmpeg({"-f", "lavfi", "-i", "color=c=red:size=64x48:rate=30:duration=2", "-pix_fmt", "yuv420p",
          "-c:v", "libx264", "-preset", "ultrafast", dir + "/library/red.mp4"});
  auto clip = [](const std::string& id, const std::string& kind, const std::string& ref) {
    return Json{{"id", id},           {"kind", kind},   {"media_ref", ref}, {"timeline_in", 0},
                {"timeline_out", 60}, {"source_in", 0}, {"source_out", 60}};
  };
  Json graded = clip("graded", "video", "library/red.mp4");
  graded["color"] = {{"lut", "library/no-red.cube"}};
  writeTimeline(timelineOf(Json::array(
      {track("v1", "video", Json::array({graded})),
       track("v2", "video", Json::array({clip("plain", "video", "library/red.mp4")})),
       track("a1", "audio", Json::array({clip("a_1", "audio", "library/silent.mp4")}))})));

  const Json ungradedScopes = tool("inspect_color", {{"clip_id", "plain"}});
  ASSERT_EQ(ungradedScopes["ok"], true) << ungradedScopes.dump();
  const Json gradedScopes = tool("inspect_color", {{"clip_id", "graded"}});
  ASSERT_EQ(gradedScopes["ok"], true) << gradedScopes.dump();
  EXPECT_GT(ungradedScopes["scopes"]["mean"][0].get<double>(), 0.8);
  EXPECT_LT(gradedScopes["scopes"]["mean"][0].get<double>(), 0.1);

  const Json r = tool("inspect_timeline", {{"start_frame", 10}});
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["frames_attached"], 1);
}

// The cached re-encode is only ever written under another name and renamed when complete, so an
// encode that dies half-way never leaves a file that a later call would take as finished.
TEST_F(ViewingToolsTest, CompactEncodesAppearOnlyWhenComplete) {
  const std::string log = dir + "/ffmpeg-output.txt";
  fs::remove(install / "binaries" / "ffmpeg");
  {
    std::ofstream script(install / "binaries" / "ffmpeg");
    script << "#!/bin/sh\nfor last; do :; done\necho \"$last\" > " << log
           << "\nprintf partial > \"$last\"\nexit 1\n";
  }
  fs::permissions(install / "binaries" / "ffmpeg", fs::perms::owner_all);
  const std::string source = dir + "/library/red.png";
  const auto ctx = toolCtx();
  // A failed encode sends nothing: never the original, with its EXIF and its full size.
  EXPECT_THROW(tools::encodeImageForGemini(*ctx, source, {}), std::runtime_error);
  std::string written;
  std::getline(std::ifstream(log), written);
  ASSERT_NE(written.find("/gemini/gem_img_"), std::string::npos) << written;
  EXPECT_NE(written.find(".tmp-"), std::string::npos) << written;
  EXPECT_FALSE(fs::exists(written)) << written;
  EXPECT_THROW(tools::encodeVideoForGemini(*ctx, dir + "/library/clip.mp4", {}),
               std::runtime_error);
  for (const auto& f : filesUnder(dir + "/internals/cache")) ADD_FAILURE() << f;

  fs::remove(install / "binaries" / "ffmpeg");
  fs::create_symlink(onPath("ffmpeg"), install / "binaries" / "ffmpeg");
  const std::string jpg = tools::encodeImageForGemini(*ctx, source, {});
  EXPECT_NE(jpg, source);
  EXPECT_GT(fs::file_size(jpg), 100u);
}

// What is sent to the cloud or attached to a model's round carries none of the source's tags: a
// title and a comment naming the user's folders, an artist's name, a camera's name, a phone's
// recorded location.
TEST_F(ViewingToolsTest, WhatLeavesTheMachineCarriesNoTagsOfTheSource) {
  const std::vector<std::string> tags = {"-metadata",     "title=from /home/Zoe Quist/raw.mov",
                                         "-metadata",     "artist=Zoe Quist",
                                         "-metadata",     "comment=/home/Zoe Quist/Videos",
                                         "-metadata",     "location=+52.2297+021.0122/",
                                         "-metadata:s:0", "handler_name=Zoe Quist phone"};
  std::vector<std::string> video = {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10",
                                    "-f", "lavfi", "-i", "sine=frequency=440",
                                    "-t", "2"};
  video.insert(video.end(), tags.begin(), tags.end());
  video.insert(video.end(), {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac",
                             dir + "/library/tagged.mov"});
  ffmpeg(video);
  std::vector<std::string> sound = {"-f", "lavfi", "-i", "sine=frequency=440", "-t", "2"};
  sound.insert(sound.end(), tags.begin(), tags.end());
  sound.insert(sound.end(), {"-c:a", "aac", dir + "/library/tagged.m4a"});
  ffmpeg(sound);

  const auto ctx = toolCtx();
  tools::VideoEncodeOptions o;
  o.maxDim = 32;
  o.keepAudio = true;
  std::vector<std::string> sent = {
      tools::encodeVideoForGemini(*ctx, dir + "/library/tagged.mov", o),
      tools::encodeImageForGemini(*ctx, dir + "/library/tagged.mov", {})};
  for (const Json& args :
       {Json{{"media_ref", "library/tagged.mov"}, {"_model_id", "gemini-2.5-flash"}},
        Json{{"media_ref", "library/tagged.mov"}, {"max_frames", 2}},
        Json{{"media_ref", "library/tagged.m4a"}, {"_model_id", "gemini-2.5-flash"}}}) {
    const Json r = tool("inspect_media", args);
    ASSERT_EQ(r["ok"], true) << r.dump();
    ASSERT_FALSE(attachedPaths(r).empty()) << r.dump();
    for (const auto& p : attachedPaths(r)) sent.push_back(p);
  }
  // What an encoder writes of its own; anything else came from the source.
  const std::set<std::string> own = {"major_brand", "minor_version", "compatible_brands",
                                     "encoder",     "handler_name",  "vendor_id",
                                     "language"};
  for (const std::string& file : sent) {
    SCOPED_TRACE(file);
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(bytes.find("Zoe Quist"), std::string::npos);
    EXPECT_EQ(bytes.find("52.2297"), std::string::npos);
    const auto probe = runProcess(ProcessSpec{
        "ffprobe",
        {"-v", "error", "-show_entries", "format_tags:stream_tags:chapters", "-of", "json", file},
        std::nullopt,
        true});
    const Json found = Json::parse(probe.out);
    std::vector<Json> tagged = {
        found.value("format", Json::object()).value("tags", Json::object())};
    for (const auto& stream : found.value("streams", Json::array()))
      tagged.push_back(stream.value("tags", Json::object()));
    for (const Json& t : tagged)
      for (const auto& [key, value] : t.items()) EXPECT_TRUE(own.count(key)) << key << "=" << value;
  }
}

}  // namespace
}  // namespace rk::testing

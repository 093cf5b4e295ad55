// The media production tools: the model's own encoder command in its safe form, cuts and crops,
// each registered in the library like any import.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <random>

#include "../transcript/tool_fixture.h"
#include "media/probe.h"
#include "media/source_reading.h"
#include "preview/conform.h"
#include "render/export_command.h"
#include "system/sidecar_runner.h"
#include "tools/import/doors.h"
#include "tools/production/ffmpeg_sandbox.h"
#include "tools/production/production_tools.h"

namespace rk::testing {
namespace {

struct ProductionTest : ToolFixture {
  void registerMoreTools() override { tools::registerProductionTools(registry); }
  void SetUp() override {
    ToolFixture::SetUp();
    inLibrary("");
    makeVideo(dir + "/library/clip.mp4", 2, true);
    makeImage(dir + "/library/wide.png", "1920x1080");
  }
  Json ffmpegTool(Json args, std::string outputName = "small.mp4") {
    return tool("run_ffmpeg", {{"args", std::move(args)},
                               {"inputs", Json::array({"library/clip.mp4"})},
                               {"output_name", std::move(outputName)}});
  }
};

TEST_F(ProductionTest, RunFfmpegRegistersItsOneOutput) {
  Json r = ffmpegTool({"-i", "{in0}", "-vf", "scale=64:-2", "-t", "1", "{out}"});
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["kind"], "video");
  EXPECT_EQ(r["filename"], "small.mp4");
  EXPECT_EQ(r["video"]["width"], 64);
  EXPECT_NEAR(r["duration_s"].get<double>(), 1.0, 0.1);
  EXPECT_EQ(textOf(r, "media_ref").rfind("media_", 0), 0u);
  const Json row = this->row(textOf(r, "media_ref"));
  EXPECT_EQ(row["source"]["added_by"], "run_ffmpeg");

  // Not media: answered by its project path, registered nowhere.
  r = ffmpegTool({"-i", "{in0}", "-f", "ffmetadata", "{out}"}, "notes.txt");
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["output_ref"], "internals/cache/ffmpeg/notes.txt");
  EXPECT_FALSE(r.contains("media_ref"));
  EXPECT_TRUE(fs::exists(dir + "/internals/cache/ffmpeg/notes.txt"));

  r = ffmpegTool({"-i", "{in0}", "-c:v", "no_such_codec", "{out}"}, "bad.mp4");
  EXPECT_EQ(r["error"], "ffmpeg failed (code=1). Read stderr_tail and fix your args.");
  EXPECT_NE(textOf(r, "stderr_tail").find("no_such_codec"), std::string::npos);
  // The excerpt has room for what went wrong: no version banner, and no description of the
  // inputs unless the model asks for it (see below).
  EXPECT_EQ(textOf(r, "stderr_tail").find("configuration:"), std::string::npos);
  EXPECT_EQ(textOf(r, "stderr_tail").find("Input #0"), std::string::npos) << r.dump();
  EXPECT_EQ(textOf(r, "stderr_tail").find(scratch.path.string()), std::string::npos) << r.dump();
  EXPECT_FALSE(fs::exists(dir + "/internals/cache/ffmpeg/bad.mp4"));

  // Arguments that ask for nothing are refused before they run, into any container (Matroska and
  // AVI filled such a seek from the last key frame, and a copy of reordered pictures kept a frame
  // or two of "-t 0"), however the option is spelled.
  const std::string pastEnd =
      "-ss before {in0} is at or past its end (2.000s): the output would hold nothing of it.";
  const std::vector<std::pair<std::vector<std::string>, std::string>> nothing = {
      {{"-i", "{in0}", "-t", "0"}, "-t 0 asks for an output of no length."},
      {{"-i", "{in0}", "-t:v", "0"}, "-t:v 0 asks for an output of no length."},
      {{"-i", "{in0}", "-t:a", "-1"}, "-t:a -1 asks for an output of no length."},
      {{"-ss", "100", "-i", "{in0}"}, pastEnd},
      {{"-ss", "2", "-i", "{in0}"}, pastEnd},
      {{"-ss", "00:01:40", "-i", "{in0}"}, pastEnd},
      {{"-ss:v", "2", "-i", "{in0}"}, pastEnd},
      {{"--ss", "2", "-i", "{in0}"}, pastEnd},
  };
  for (const char* name : {"empty.mp4", "empty.mkv", "empty.avi"}) {
    for (const auto& [head, why] : nothing) {
      std::vector<std::string> args = head;
      args.insert(args.end(), {"-c", "copy", "{out}"});
      r = ffmpegTool(args, name);
      EXPECT_EQ(r["error"], why) << name << " " << Json(head).dump() << r.dump();
    }
  }
  // A seek inside the input stands.
  r = ffmpegTool({"-ss", "1.5", "-i", "{in0}", "-c", "copy", "{out}"}, "tail.mkv");
  EXPECT_EQ(r["ok"], true) << r.dump();

  // A seek past the end of the picture, into the sound that runs on after it, asks for nothing of
  // a picture the output takes (such outputs held the pictures before it); the sound alone, or a
  // seek before the picture's end, stands.
  const std::string lib = dir + "/library/";
  ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=2", "-f", "lavfi", "-i",
          "sine=frequency=440:duration=2.5", "-c:v", "libx264", "-bf", "2", "-pix_fmt", "yuv420p",
          "-c:a", "aac", lib + "long_sound.mp4"});
  ffmpeg({"-i", lib + "long_sound.mp4", "-c", "copy", lib + "long_sound.mkv"});
  // On the container's clock, as -ss counts: Matroska starts the picture 23 ms in, after the
  // sound's priming.
  auto pictureEnd = [](const char* at) {
    return std::string("-ss before {in0} is at or past the end of its picture (") + at +
           "s): the output's picture would hold nothing of it. To keep the sound that runs on "
           "after it, map that alone (-map 0:a).";
  };
  struct PastPicture {
    const char* input;
    std::vector<std::string> args;
    const char* output;
    std::string why;  // "" where it stands
  };
  const std::vector<PastPicture> pastPicture = {
      {"library/long_sound.mp4",
       {"-ss", "2.2", "-i", "{in0}", "-c", "copy"},
       "o.mkv",
       pictureEnd("2.000")},
      {"library/long_sound.mkv",
       {"-ss", "2.2", "-i", "{in0}", "-c", "copy"},
       "o.avi",
       pictureEnd("2.023")},
      {"library/long_sound.mp4",
       {"-ss", "2.2", "-i", "{in0}", "-map", "0:v", "-c", "copy"},
       "o.mkv",
       pictureEnd("2.000")},
      {"library/long_sound.mp4",
       {"-ss", "2.2", "-i", "{in0}", "-map", "0:a", "-c", "copy"},
       "o.mkv",
       ""},
      {"library/long_sound.mp4", {"-ss", "2.2", "-i", "{in0}", "-vn"}, "o.mkv", ""},
      {"library/long_sound.mp4", {"-ss", "2.2", "-i", "{in0}"}, "o.m4a", ""},
      {"library/long_sound.mkv", {"-ss", "1.9", "-i", "{in0}", "-c", "copy"}, "o.mkv", ""},
  };
  for (const PastPicture& c : pastPicture) {
    std::vector<std::string> args = c.args;
    args.push_back("{out}");
    r = tool("run_ffmpeg",
             {{"args", args}, {"inputs", Json::array({c.input})}, {"output_name", c.output}});
    if (c.why.empty())
      EXPECT_EQ(r["ok"], true) << c.input << " " << Json(args).dump() << r.dump();
    else
      EXPECT_EQ(r["error"], c.why) << c.input << " " << Json(args).dump() << r.dump();
  }
  // Scratch folders and temporary outputs never outlive a run.
  EXPECT_EQ(filesUnder(dir + "/internals/cache/ffmpeg"), std::vector<std::string>{"notes.txt"});
}

// Calls that share an output name at the same time each register what they made; an output that
// holds no stream of its kind is refused, not registered.
TEST_F(ProductionTest, EachCallRegistersItsOwnOutputAndOnlyRealMedia) {
  std::vector<project::Future<Json>> runs;
  const std::vector<int> widths = {96, 80, 64};
  for (int w : widths) {
    runs.push_back(h.start(registry.run(
        "run_ffmpeg",
        {{"args", {"-i", "{in0}", "-vf", "scale=" + std::to_string(w) + ":-2", "-t", "1", "{out}"}},
         {"inputs", Json::array({"library/clip.mp4"})},
         {"output_name", "same.mp4"}},
        toolCtx())));
  }
  SidecarCommandRunner probe(install);
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const Json r = h.get(runs[i]);
    ASSERT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(r["video"]["width"], widths[i]) << r.dump();
    // The library file behind the answer is the one this call made.
    const std::string path = dir + "/" + textOf(row(textOf(r, "media_ref")), "path");
    EXPECT_EQ(media::probePath(probe, path)["video"]["width"], widths[i]) << path;
  }

  const Json meta = ffmpegTool({"-i", "{in0}", "-f", "ffmetadata", "{out}"}, "meta.mp4");
  EXPECT_EQ(meta, (Json{{"ok", false},
                        {"error",
                         "'meta.mp4' is named as a video file but holds no video or audio "
                         "stream; give it its real extension."}}));
  EXPECT_EQ(
      tool("crop_image", {{"media_ref", "library/wide.png"},
                          {"bbox", {{"x", 1e19}, {"y", 0}, {"w", 100}, {"h", 100}}}})["error"],
      "bbox does not overlap the image");
  EXPECT_EQ(filesUnder(dir + "/internals/cache/ffmpeg"), std::vector<std::string>{});
}

TEST_F(ProductionTest, RunFfmpegRefusesWhatWouldReachPastItsInputsAndOutput) {
  EXPECT_EQ(ffmpegTool({"-i", "{in1}", "{out}"})["error"],
            "unknown placeholder(s) [\"in1\"]; available: [\"in0\",\"out\"].");
  EXPECT_EQ(ffmpegTool({"-i", "{in0}", "x.mp4"})["error"],
            "args must reference the output via {out} at least once.");
  EXPECT_EQ(ffmpegTool({"-i", "{in0}", "{out}"}, "../x.mp4")["error"],
            "invalid output_name ../x.mp4 (simple filename only).");
  EXPECT_EQ(tool("run_ffmpeg", {{"args", Json::array({"{out}"})},
                                {"inputs", Json::array({dir + "/library/clip.mp4"})},
                                {"output_name", "a.mp4"}})["error"],
            "input 0 not found: " + dir +
                "/library/clip.mp4. Pass a library asset id or filename (not a system path).");
  // Every one of these would read or write a file the caller did not name through a placeholder.
  const std::string outside = (scratch.path / "outside").string();
  fs::create_directories(outside);
  writeFile(outside + "/secret.txt", "the user's own words");
  const std::string secret = outside + "/secret.txt";
  const std::vector<Json> unsafe = {
      {"-i", "/etc/passwd", "{out}"},
      {"-f", "lavfi", "-i", "movie=secret.mp4", "{out}"},
      // The filter name quoted, escaped or padded, as ffmpeg's graph parser still reads it.
      {"-filter_complex", "'movie'=" + secret + ":f=tty[v]", "-map", "[v]", "{out}"},
      {"-filter_complex", "mo\\vie=" + secret + ":f=tty[v]", "-map", "[v]", "{out}"},
      {"-filter_complex", "movie =" + secret + ":f=tty[v]", "-map", "[v]", "{out}"},
      {"-i", "{in0}", "-vf", "subtitles=notes.srt", "{out}"},
      {"-i", "{in0}", "-vf", "drawtext=textfile=key.txt", "{out}"},
      {"-i", "{in0}", "-filter_complex", "[0:v]split[a][b];[b]movie=x.mp4[c]", "{out}"},
      {"-i", "{in0}", "-filter_complex_script", "graph.txt", "{out}"},
      {"-i", "{in0}", "-/vf", "graph.txt", "{out}"},
      // A path inside a filter's arguments, plain or escaped a level deeper.
      {"-i", "{in0}", "-vf", "scale=64:-2,format=pix_fmts=" + secret, "{out}"},
      {"-i", "{in0}", "-vf", "scale=64:-2,format=pix_fmts='\\" + secret + "'", "{out}"},
      {"-i", "{in0}", "-vf", "'mov''ie'=fi\\le\\:x", "{out}"},
      // A path inside an encoder's option string.
      {"-i", "{in0}", "-c:v", "libx264", "-x264-params", "pass=1:stats=" + outside + "/s.log",
       "{out}"},
      {"-i", "{in0}", "-c:v", "libx264", "-x264opts", "stats='" + outside + "/s.log'", "{out}"},
      {"-i", "{in0}", "-c:v", "libx265", "-x265-params", "csv=\\" + outside + "/c.csv", "{out}"},
      {"-i", "{in0}", "-vf", "scale=64:-2", "../../escape.mp4", "{out}"},
      {"-i", "{in0}", "/tmp/another.mp4", "{out}"},
      {"-i", "{in0}", "http://127.0.0.1:1/x", "{out}"},
      {"-i", "{in0}", "-i", "concat:a.mp4|b.mp4", "{out}"},
      {"-i", "{in0}", "pipe:1", "{out}"},
      {"-i", "{in0}", "-f", "segment", "{out}"},
      {"-i", "{in0}", "-f", "tee", "{out}"},
      {"-i", "{in0}", "-f", "hls", "{out}"},
      {"-i", "{in0}", "-f", "image2", "{out}"},
      {"-i", "{in0}", "-passlogfile", "log", "{out}"},
      {"-i", "{in0}", "-vstats_file", outside + "/v.log", "{out}"},
      {"-i", "{in0}", "--vstats_file", "v.log", "{out}"},
      {"-dump_attachment:t", outside + "/a.ttf", "-i", "{in0}", "{out}"},
      {"-i", "{in0}", "-attach", secret, "{out}"},
      {"-i", "{in0}", "{out}", "{out}"},
      {"-i", "{in0}", "-metadata", "title={in0}", "{out}"},
  };
  for (const auto& args : unsafe) {
    const Json r = ffmpegTool(args);
    EXPECT_EQ(r["ok"], false) << args.dump();
    EXPECT_FALSE(r.contains("stderr_tail")) << args.dump() << " reached ffmpeg";
  }
  EXPECT_FALSE(fs::exists(dir + "/internals/cache/ffmpeg/small.mp4"));
  EXPECT_EQ(filesUnder(outside), std::vector<std::string>{"secret.txt"});
  EXPECT_TRUE(filesUnder(dir + "/internals/cache/ffmpeg").empty());

  // Ordinary commands still pass the checks: arithmetic, times, stream maps, encoder options.
  for (const std::vector<std::string>& fine :
       {std::vector<std::string>{"-i", "{in0}", "-vf", "scale=iw/2:-2,fps=24", "{out}"},
        {"-ss", "00:00:00.5", "-i", "{in0}", "-t", "1", "-c", "copy", "-map", "0:v", "{out}"},
        {"-i", "{in0}", "-c:v", "libx264", "-x264-params", "keyint=48:min-keyint=24", "{out}"},
        {"-i", "{in0}", "-metadata", "title=A/B test", "{out}"}}) {
    EXPECT_EQ(tools::unsafeFfmpegArgs(fine), std::nullopt) << Json(fine).dump();
  }
}

// The checks above are a courtesy: whatever slips past them still runs where it can read only
// its inputs and write only its scratch folder, with nothing of the editor's environment.
TEST_F(ProductionTest, TheSandboxHoldsWhateverTheArgumentsSay) {
  ASSERT_EQ(tools::sandbox::unavailableReason(), std::nullopt);
  const std::string outside = (scratch.path / "outside").string();
  const std::string work = (scratch.path / "work").string();
  fs::create_directories(outside);
  fs::create_directories(work);
  writeFile(outside + "/secret.txt", "the user's own words");
  const std::string input = dir + "/library/clip.mp4";
  const auto inputBytes = fs::file_size(input);
  const std::string stray = "/tmp/rk-sandbox-stray-" + std::to_string(::getpid());
  SidecarCommandRunner runner(install);
  auto run = [&](std::vector<std::string> args) {
    RunOptions options;
    options.cwd = work;
    options.launchThrough = tools::sandbox::confineTo({input}, work);
    std::vector<std::string> full = {"-y", "-nostdin", "-v", "error"};
    full.insert(full.end(), args.begin(), args.end());
    return runner.run("ffmpeg", full, options);
  };
  // Reads: the file is not there to open.
  CommandResult r = run({"-f", "lavfi", "-i", "movie=" + outside + "/secret.txt:f=tty", "-frames:v",
                         "1", work + "/leak.png"});
  EXPECT_NE(r.code, 0);
  EXPECT_FALSE(fs::exists(work + "/leak.png"));
  // Writes beside the output, into the user's folders, into /tmp, over the input.
  const std::vector<std::vector<std::string>> writes = {
      {"-i", input, "-t", "0.3", "-c:v", "libx264", "-x264-params",
       "pass=1:stats=" + outside + "/stats.log", work + "/a.mp4"},
      {"-i", input, "-t", "0.3", "-vstats_file", outside + "/v.log", work + "/b.mp4"},
      {"-i", input, "-t", "0.3", "-f", "segment", outside + "/seg%d.mp4"},
      {"-i", input, "-t", "0.3", "-c:v", "libx264", "-x264-params", "pass=1:stats=" + stray,
       work + "/c.mp4"},
      {"-i", input, "-t", "0.3", "-f", "mp4", input},
  };
  for (const auto& args : writes) run(args);
  EXPECT_EQ(filesUnder(outside), std::vector<std::string>{"secret.txt"});
  EXPECT_FALSE(fs::exists(stray));
  EXPECT_FALSE(fs::exists(stray + ".mbtree"));
  EXPECT_EQ(fs::file_size(input), inputBytes);

  // The editor's environment stays outside: a report file it names is never written by the
  // confined command (the editor's own ffprobe is another matter: the variable is the user's).
  ::setenv("FFREPORT", ("file=" + outside + "/report.log:level=32").c_str(), 1);
  r = run({"-i", input, "-t", "0.3", work + "/d.mp4"});
  ::unsetenv("FFREPORT");
  EXPECT_EQ(r.code, 0) << r.stderr;
  EXPECT_TRUE(fs::exists(work + "/d.mp4"));
  EXPECT_EQ(filesUnder(outside), std::vector<std::string>{"secret.txt"});
}

TEST_F(ProductionTest, RunFfmpegRefusesWhereNoSandboxCanBeMade) {
  tools::sandbox::useLauncherForTests("/nonexistent/bwrap");
  const Json r = ffmpegTool({"-i", "{in0}", "-vf", "scale=64:-2", "{out}"});
  tools::sandbox::useLauncherForTests("");
  EXPECT_EQ(r["error"],
            "run_ffmpeg is not available on this machine: it could not start ffmpeg in the "
            "sandbox that keeps it to its inputs and output (install bubblewrap, and allow user "
            "namespaces when not running as root).");
  EXPECT_FALSE(fs::exists(dir + "/internals/cache/ffmpeg/small.mp4"));
}

TEST_F(ProductionTest, ClipVideoCutsARange) {
  Json r = tool("clip_video", {{"media_ref", "library/clip.mp4"},
                               {"start_s", 0.5},
                               {"end_s", 1.5},
                               {"output_name", "cut.mp4"},
                               {"reencode", true}});
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["filename"], "cut.mp4");
  EXPECT_GT(r["size_bytes"].get<double>(), 0);
  EXPECT_EQ(this->row(textOf(r, "media_ref"))["source"]["added_by"], "clip_video");

  EXPECT_EQ(tool("clip_video", {{"media_ref", "library/clip.mp4"},
                                {"start_s", 5},
                                {"end_s", 5},
                                {"output_name", "c.mp4"}})["error"],
            "end_s must be > start_s");
  EXPECT_EQ(tool("clip_video", {{"media_ref", dir + "/library/clip.mp4"},
                                {"start_s", 0},
                                {"end_s", 1},
                                {"output_name", "c.mp4"}})["error"],
            "input not found: " + dir + "/library/clip.mp4");
  EXPECT_EQ(tool("clip_video", {{"media_ref", "library/clip.mp4"},
                                {"start_s", "0"},
                                {"end_s", 1},
                                {"output_name", "c.mp4"}})["error"],
            "start_s and end_s are required numbers.");
}

// A cut either answers a playable file of the range it could cut, or refuses: never a success
// holding a broken file. A name without a container gets one that holds what the cut holds.
TEST_F(ProductionTest, ClipVideoAnswersOnlyWhatItCut) {
  const std::string lib = dir + "/library/";
  ffmpeg({"-i", lib + "clip.mp4", "-c", "copy", lib + "clip.mkv"});
  ffmpeg({"-i", lib + "clip.mp4", "-c:v", "mpeg4", "-c:a", "aac", lib + "clip.avi"});
  // H.264 with B-frames in AVI, which stores no presentation times.
  ffmpeg({"-i", lib + "clip.mp4", "-c:v", "libx264", "-bf", "2", "-c:a", "copy", lib + "b.avi"});
  // Sound, plain and with a cover picture (as music files carry one).
  ffmpeg({"-i", lib + "clip.mp4", "-vn", lib + "sound.wav"});
  ffmpeg({"-i", lib + "sound.wav", lib + "sound.flac"});
  // Sound alone in a container made for pictures too.
  ffmpeg({"-i", lib + "sound.wav", "-c:a", "pcm_s16le", lib + "sound.mov"});
  ffmpeg({"-i", lib + "sound.wav", "-c:a", "flac", lib + "sound.mkv"});
  ffmpeg({"-i", lib + "sound.wav", "-c:a", "libvorbis", lib + "vorbis.mkv"});
  for (const char* name : {"cover.mp3", "cover.m4a", "cover.mp4"}) {
    ffmpeg({"-i", lib + "sound.wav", "-i", lib + "wide.png", "-map", "0", "-map", "1", "-c:v",
            "mjpeg", "-disposition:v", "attached_pic", lib + name});
  }
  SidecarCommandRunner probeRunner(install);
  const double length =
      media::probePath(probeRunner, dir + "/library/clip.mp4")["duration_s"].get<double>();
  char shown[32];
  std::snprintf(shown, sizeof shown, "%.2f", length);
  struct Case {
    const char* ref;
    double start, end;
    const char* outputName;
    bool reencode;
    const char* filename;  // null: refused with `error`
    double cutLength;      // seconds the cut holds
    const char* error;
    bool noted;                  // the answer says the range was cut short
    const char* kind = "video";  // what the cut is registered as
  };
  const std::string pastEnd =
      std::string("start_s 10.00s is at/after the media's end (") + shown + "s)";
  const std::string atEnd =
      std::string("start_s ") + shown + "s is at/after the media's end (" + shown + "s)";
  char lastFrame[160];
  std::snprintf(lastFrame, sizeof lastFrame,
                "the cut of library/clip.mp4 from %.3fs to %.3fs came out without its picture.",
                length - 0.01, length - 0.005);
  const Case cases[] = {
      {"library/clip.mp4", 10, 20, "late.mp4", false, nullptr, 0, pastEnd.c_str(), false},
      {"library/clip.mp4", 10, 20, "late.mp4", true, nullptr, 0, pastEnd.c_str(), false},
      {"library/clip.mp4", length, length + 1, "edge.mp4", true, nullptr, 0, atEnd.c_str(), false},
      {"library/clip.mp4", 1, 20, "tail.mp4", true, "tail.mp4", length - 1, nullptr, true},
      {"library/clip.mp4", 0, 1, "plain", false, "plain.mp4", 1, nullptr, false},
      {"library/clip.mkv", 0, 1, "frommkv", false, "frommkv.mkv", 1, nullptr, false},
      {"library/clip.mkv", 0.5, 1.5, "encoded", true, "encoded.mp4", 1, nullptr, false},
      {"library/clip.mkv", 0, 1, "v2.cut", false, "v2.cut.mkv", 1, nullptr, false},
      // A range shorter than a frame is cut to that frame, not run on to the media's end.
      {"library/clip.avi", 1, 1.001, "blink", true, "blink.mp4", 0.04, nullptr, false},
      {"library/clip.avi", 0, 0.001, "first", true, "first.mp4", 0.04, nullptr, false},
      // A cut holds the frames that start within it, as the stills show them: none here.
      {"library/clip.avi", 0.001, 0.002, "within", true, nullptr, 0,
       "the cut of library/clip.avi from 0.001s to 0.002s came out without its picture.", false},
      // Within the last frame ffmpeg keeps no frame: refused, never a video without a picture.
      {"library/clip.mp4", length - 0.01, length - 0.005, "last", true, nullptr, 0, lastFrame,
       false},
      {"library/b.avi", 0, 1, "bstart", true, "bstart.mp4", 1, nullptr, false},
      {"library/b.avi", 0, 1, "bcopy", false, "bcopy.avi", 1, nullptr, false},
      // An end no media reaches is the media's end; one that is no number of seconds is refused.
      {"library/clip.mp4", 0.5, 1e308, "far", true, "far.mp4", length - 0.5, nullptr, true},
      {"library/clip.mp4", 0, std::nan(""), "nan", true, nullptr, 0,
       "start_s and end_s must be finite numbers of seconds.", false},
      {"library/clip.mp4", 0, HUGE_VAL, "inf", true, nullptr, 0,
       "start_s and end_s must be finite numbers of seconds.", false},
      // (The tool catalog raises negative times to 0.)
      {"library/clip.mp4", -5, -1, "before", true, nullptr, 0, "end_s must be > start_s", false},
      // Sound is cut into a sound container and registered as sound; a cover is never the
      // picture a re-encode is made of.
      {"library/sound.wav", 0.5, 1.5, "wavcut", false, "wavcut.wav", 1, nullptr, false, "audio"},
      {"library/sound.wav", 0.5, 1.5, "wavenc", true, "wavenc.m4a", 1, nullptr, false, "audio"},
      {"library/sound.flac", 0.5, 1.5, "flaccut", false, "flaccut.flac", 1, nullptr, false,
       "audio"},
      {"library/cover.mp3", 0.5, 1.5, "mp3cut", false, "mp3cut.mp3", 1, nullptr, false, "audio"},
      {"library/cover.mp3", 0.5, 1.5, "mp3enc", true, "mp3enc.m4a", 1, nullptr, false, "audio"},
      {"library/cover.mp3", 0.25, 1.25, "named.m4a", true, "named.m4a", 1, nullptr, false, "audio"},
      {"library/cover.m4a", 0.5, 1.5, "m4acut", false, "m4acut.m4a", 1, nullptr, false, "audio"},
      {"library/cover.mp4", 0.25, 1.25, "aaccut", false, "aaccut.m4a", 1, nullptr, false, "audio"},
      {"library/cover.mp4", 0.75, 1.75, "aacenc", true, "aacenc.m4a", 1, nullptr, false, "audio"},
      // Sound alone in a container made for pictures, in a codec m4a does not hold, is cut to FLAC.
      {"library/sound.mov", 0.25, 1.25, "movcut", false, "movcut.flac", 1, nullptr, false, "audio"},
      {"library/sound.mkv", 0.75, 1.75, "mkvcut", false, "mkvcut.flac", 1, nullptr, false, "audio"},
      // Within its last packet, Vorbis decodes to nothing.
      {"library/vorbis.mkv", 1.99, 1.995, "vtail", false, nullptr, 0,
       "the cut of library/vorbis.mkv from 1.990s to 1.995s came out without its sound.", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.ref) + " " + std::to_string(c.start) + "-" + std::to_string(c.end) +
                 " as " + c.outputName + (c.reencode ? " re-encoded" : " copied"));
    const auto before = libraryFiles();
    const Json r = tool("clip_video", {{"media_ref", c.ref},
                                       {"start_s", c.start},
                                       {"end_s", c.end},
                                       {"output_name", c.outputName},
                                       {"reencode", c.reencode}});
    if (!c.filename) {
      EXPECT_EQ(r["error"], c.error) << r.dump();
      EXPECT_EQ(libraryFiles(), before);
      continue;
    }
    ASSERT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(r["filename"], c.filename);
    EXPECT_EQ(r.contains("note"), c.noted) << r.dump();
    const Json row = this->row(textOf(r, "media_ref"));
    EXPECT_EQ(row["kind"], c.kind);
    const Json cut = media::probePath(probeRunner, dir + "/" + textOf(row, "path"));
    ASSERT_EQ(cut["ok"], true) << cut.dump();
    EXPECT_EQ(cut["video"].is_null(), std::string(c.kind) == "audio");
    ASSERT_TRUE(cut["duration_s"].is_number()) << cut.dump();
    // A stream copy starts at a key frame at or before the start, so it may hold a little more.
    EXPECT_NEAR(cut["duration_s"].get<double>(), c.cutLength, c.reencode ? 0.1 : 0.6);
  }
  // ffmpeg's own refusal (WebM takes no H.264) reaches the model with the source by its reference
  // and no system path.
  const Json refused = tool("clip_video", {{"media_ref", "library/clip.mp4"},
                                           {"start_s", 0},
                                           {"end_s", 1},
                                           {"output_name", "web.webm"}});
  EXPECT_FALSE(refused.contains("ok") && refused["ok"] == true) << refused.dump();
  EXPECT_NE(textOf(refused, "error").find("library/clip.mp4"), std::string::npos) << refused.dump();
  // The cause, not ffmpeg's listing of its input.
  EXPECT_NE(textOf(refused, "error").find("Only VP8 or VP9"), std::string::npos) << refused.dump();
  EXPECT_EQ(textOf(refused, "error").find("Input #0"), std::string::npos) << refused.dump();
  EXPECT_EQ(textOf(refused, "error").find(scratch.path.string()), std::string::npos)
      << refused.dump();
  // Nothing half-made stays in the cache.
  EXPECT_EQ(filesUnder(dir + "/internals/cache/cuts"), std::vector<std::string>{});
}

// With the project folder gone (moved away, its drive unplugged), every tool says so, as every
// other door does, rather than calling media that exists missing.
// A stretch of a source wholly before its sound starts (three seconds late here) holds sound for
// all of it, silence, at each door that reads a stretch's sound: a re-encoded cut, the preview's
// window and an export of the stretch alone. Such a read met no sample: the cut came out without
// sound, the window empty, the export without a sound track. A stretch over the sound's start
// keeps the sound where it is.
TEST_F(ProductionTest, AStretchBeforeALateSoundHoldsItsSilence) {
  const std::string late = dir + "/library/late.mp4";
  ffmpeg({"-f",         "lavfi",
          "-i",         "testsrc=size=64x48:rate=25:duration=5",
          "-itsoffset", "3",
          "-f",         "lavfi",
          "-i",         "sine=frequency=1000:duration=2",
          "-map",       "0:v",
          "-map",       "1:a",
          "-c:v",       "libx264",
          "-pix_fmt",   "yuv420p",
          "-c:a",       "aac",
          late});
  // Mono 8 kHz samples of a file's sound, and where it first gets loud (-1 for never).
  auto heard = [&](const std::string& file) {
    const auto r = runProcess(ProcessSpec{"ffmpeg",
                                          {"-v", "error", "-i", file, "-map", "0:a:0", "-ac", "1",
                                           "-ar", "8000", "-f", "s16le", "pipe:1"},
                                          std::nullopt,
                                          true});
    double loud = -1;
    for (std::size_t i = 0; 2 * i + 1 < r.out.size() && loud < 0; ++i) {
      const int v = static_cast<std::int16_t>(static_cast<unsigned char>(r.out[2 * i]) |
                                              (static_cast<unsigned char>(r.out[2 * i + 1]) << 8));
      if (std::abs(v) > 3000) loud = static_cast<double>(i) / 8000;
    }
    return std::make_pair(static_cast<double>(r.out.size()) / 2 / 8000, loud);
  };
  SidecarCommandRunner runner(install);
  const auto reading = media::sourceReading(runner, late);
  struct Stretch {
    double start, end, loudAt;
  };
  for (const Stretch w : {Stretch{1.0, 2.5, -1}, Stretch{2.5, 4.0, 0.5}}) {
    SCOPED_TRACE(std::to_string(w.start) + " to " + std::to_string(w.end));
    const Json r = tool("clip_video", {{"media_ref", "library/late.mp4"},
                                       {"start_s", w.start},
                                       {"end_s", w.end},
                                       {"output_name", "late_cut"},
                                       {"reencode", true}});
    ASSERT_EQ(r["ok"], true) << r.dump();
    const auto [cutLength, cutLoud] =
        heard(dir + "/" + textOf(row(textOf(r, "media_ref")), "path"));
    EXPECT_NEAR(cutLength, w.end - w.start, 0.05);
    EXPECT_NEAR(cutLoud, w.loudAt, 0.05);

    const std::string window = dir + "/window.wav";
    ffmpeg(preview::conformArgs(late, reading, w.start, w.end - w.start, window));
    const auto [windowLength, windowLoud] = heard(window);
    EXPECT_NEAR(windowLength, w.end - w.start, 0.01);
    EXPECT_NEAR(windowLoud, w.loudAt, 0.05);

    // The stretch as the timeline's only sound, at 25 fps.
    const int in = static_cast<int>(std::lround(w.start * 25)),
              out = static_cast<int>(std::lround(w.end * 25));
    const Json clip = {{"id", "a"},        {"kind", "audio"},      {"media_ref", late},
                       {"timeline_in", 0}, {"timeline_out", out - in}, {"source_in", in},
                       {"source_out", out}};
    const std::string text =
        R"({"units":"frames","canvas":{"width":64,"height":48,"fps":25},"tracks":[{"id":"a1","kind":"audio","clips":[)" +
        clip.dump() + "]}]}";
    render::ExportOptions options;
    options.preset = "ultrafast";
    options.sourceReading = [&](const std::string& path) {
      return media::sourceReading(runner, path);
    };
    render::RenderPlan plan = render::buildRenderCommand(timeline::readTimelineText(text),
                                                         dir + "/exported.mp4", options);
    writeFile(dir + "/" + plan.graphFile.name, plan.graphFile.content);
    const auto ran = runProcess(ProcessSpec{"ffmpeg", plan.args, dir, true});
    ASSERT_EQ(ran.exitCode, 0) << ran.err;
    const auto [exportLength, exportLoud] = heard(dir + "/exported.mp4");
    EXPECT_NEAR(exportLength, w.end - w.start, 0.05);
    EXPECT_NEAR(exportLoud, w.loudAt, 0.05);
  }
}

TEST_F(ProductionTest, WithTheFolderGoneEachToolSaysSo) {
  fs::rename(dir, dir + ".away");
  const std::string gone = projectFolderGoneMessage(dir);
  const std::vector<std::pair<std::string, Json>> calls = {
      {"run_ffmpeg",
       {{"args", {"-i", "{in0}", "{out}"}},
        {"inputs", Json::array({"library/clip.mp4"})},
        {"output_name", "x.mp4"}}},
      {"clip_video",
       {{"media_ref", "library/clip.mp4"}, {"start_s", 0}, {"end_s", 1}, {"output_name", "c"}}},
      {"crop_image",
       {{"media_ref", "library/wide.png"}, {"bbox", {{"x", 0}, {"y", 0}, {"w", 8}, {"h", 8}}}}},
  };
  for (const auto& [name, args] : calls) {
    EXPECT_EQ(tool(name, args), (Json{{"ok", false}, {"error", gone}})) << name;
  }
  EXPECT_FALSE(fs::exists(dir));
  fs::rename(dir + ".away", dir);
}

TEST_F(ProductionTest, CropImageCutsTheOverlapAndIsStable) {
  const Json bbox = {{"x", -50}, {"y", 0}, {"w", 100}, {"h", 100}};
  Json r = tool("crop_image", {{"media_ref", "library/wide.png"}, {"bbox", bbox}});
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["bbox"], Json({{"x", 0}, {"y", 0}, {"w", 50}, {"h", 100}}));
  EXPECT_EQ(r["size"], Json({{"w", 50}, {"h", 100}}));
  EXPECT_EQ(r["source_size"], Json({{"w", 1920}, {"h", 1080}}));
  EXPECT_EQ(r["source_media_ref"], "library/wide.png");
  const auto files = libraryFiles();
  const Json again = tool("crop_image", {{"media_ref", "library/wide.png"}, {"bbox", bbox}});
  EXPECT_EQ(again["media_ref"], r["media_ref"]);
  EXPECT_EQ(libraryFiles(), files);

  EXPECT_EQ(tool("crop_image", {{"media_ref", "library/wide.png"},
                                {"bbox", {{"x", 5000}, {"y", 0}, {"w", 10}, {"h", 10}}}})["error"],
            "bbox does not overlap the image");
  EXPECT_EQ(tool("crop_image",
                 {{"media_ref", "library/wide.png"}, {"bbox", {{"w", 0}, {"h", 10}}}})["error"],
            "bbox width and height must be positive");
  EXPECT_EQ(tool("crop_image", {{"media_ref", "nope.png"}, {"bbox", bbox}})["error"],
            "image not found: nope.png");
}

// A source linked from outside the project is named by its library id: a system path is nothing
// the model may use.
TEST_F(ProductionTest, CropImageNamesALinkedSourceByItsId) {
  makeImage(media + "/outside.png", "64x48");
  const auto report =
      run(import::importPaths(store(), {media + "/outside.png"}, import::ImportMode::Link));
  ASSERT_EQ(report.imported.size(), 1u);
  const Json r = tool("crop_image", {{"media_ref", "outside.png"},
                                     {"bbox", {{"x", 0}, {"y", 0}, {"w", 10}, {"h", 10}}}});
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["source_media_ref"], report.imported[0].id);
}

// The bbox is in the pixels the picture is shown with, the size the probe reports: a picture
// stored with samples that are not square is cut from its widened picture, and a turned one from
// its upright picture; the crop itself has square samples.
TEST_F(ProductionTest, CropImageCutsTheShownPicture) {
  // Stored 90x72 at 64:45, shown 128x72: red on the shown left half, blue on the right.
  ffmpeg({"-f", "lavfi", "-i",
          "color=c=blue:s=90x72:r=10:d=1,drawbox=x=0:y=0:w=45:h=72:c=red:t=fill,setsar=64/45",
          "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
          dir + "/library/pal.mp4"});
  // Stored 96x48 (red left, blue right) with a quarter turn: shown 48x96, blue on top.
  ffmpeg({"-f", "lavfi", "-i",
          "color=c=blue:s=96x48:r=10:d=1,drawbox=x=0:y=0:w=48:h=48:c=red:t=fill", "-c:v", "libx264",
          "-preset", "ultrafast", "-pix_fmt", "yuv420p", dir + "/flat.mp4"});
  ffmpeg({"-i", dir + "/flat.mp4", "-c", "copy", "-metadata:s:v:0", "rotate=90",
          dir + "/library/turned.mp4"});
  struct Case {
    const char* source;
    Json bbox;
    int shownW, shownH, cutW, cutH;
    bool red;  // the colour every pixel of the cut has, else blue
  };
  const Case cases[] = {
      {"pal.mp4", {{"x", 64}, {"y", 0}, {"w", 64}, {"h", 72}}, 128, 72, 64, 72, false},
      {"pal.mp4", {{"x", 4}, {"y", 8}, {"w", 56}, {"h", 56}}, 128, 72, 56, 56, true},
      {"turned.mp4", {{"x", 0}, {"y", 0}, {"w", 48}, {"h", 44}}, 48, 96, 48, 44, false},
      {"turned.mp4", {{"x", 0}, {"y", 52}, {"w", 48}, {"h", 44}}, 48, 96, 48, 44, true},
  };
  SidecarCommandRunner probeRunner(install);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " " + c.bbox.dump());
    const std::string ref = std::string("library/") + c.source;
    const Json probe = media::probePath(probeRunner, dir + "/" + ref);
    EXPECT_EQ(probe["video"]["width"], c.shownW);
    EXPECT_EQ(probe["video"]["height"], c.shownH);
    const auto before = libraryFiles();
    const Json r = tool("crop_image", {{"media_ref", ref}, {"bbox", c.bbox}});
    ASSERT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(r["source_size"], Json({{"w", c.shownW}, {"h", c.shownH}}));
    EXPECT_EQ(r["size"], Json({{"w", c.cutW}, {"h", c.cutH}}));
    std::vector<std::string> added;
    for (const std::string& f : libraryFiles())
      if (!std::binary_search(before.begin(), before.end(), f)) added.push_back(f);
    ASSERT_EQ(added.size(), 1u) << r.dump();
    const std::string cut = dir + "/library/" + added[0];
    const Json made = media::probePath(probeRunner, cut);
    EXPECT_EQ(made["video"]["width"], c.cutW);
    EXPECT_EQ(made["video"]["height"], c.cutH);
    const auto pixels = runProcess(
        ProcessSpec{"ffmpeg",
                    {"-v", "error", "-i", cut, "-f", "rawvideo", "-pix_fmt", "rgb24", "pipe:1"},
                    std::nullopt,
                    true});
    ASSERT_EQ(pixels.out.size(), static_cast<std::size_t>(c.cutW) * c.cutH * 3);
    int wrong = 0;
    for (std::size_t i = 0; i < pixels.out.size(); i += 3) {
      const int red = static_cast<unsigned char>(pixels.out[i]);
      const int blue = static_cast<unsigned char>(pixels.out[i + 2]);
      // Chroma is shared by pixel pairs, so a column at the colours' border may blur.
      if (c.red ? !(red > 160 && blue < 96) : !(blue > 160 && red < 96)) ++wrong;
    }
    EXPECT_LE(wrong, c.cutH * 2) << "pixels of the other colour";
  }
}

// Every pairing of sample aspect and quarter turn, each cut at its full frame and at a rectangle
// drawn from a seed (some reaching past the edges): every pixel of the cut has the
// colour of the region of the shown picture it was asked for. The shown picture is ffmpeg's own
// upright decode, stretched to the shown size; its quadrants are read from that decode, so the
// oracle does not depend on which way ffmpeg turns.
TEST_F(ProductionTest, CropImageCutsTheAskedRegionOfEveryShownPicture) {
  struct Aspect {
    int num, den;
  };
  const Aspect aspects[] = {{1, 1}, {64, 45}, {8, 9}};
  const int turns[] = {0, 90, 180, 270};
  constexpr int storedW = 96, storedH = 64;
  const auto rgbOf = [](const std::string& path) {
    return runProcess(ProcessSpec{"ffmpeg",
                                  {"-v", "error", "-i", path, "-frames:v", "1", "-f", "rawvideo",
                                   "-pix_fmt", "rgb24", "pipe:1"},
                                  std::nullopt,
                                  true})
        .out;
  };
  std::mt19937 rng(20261216);
  for (const Aspect& aspect : aspects) {
    // Four colours, one per stored quadrant, far apart in every channel.
    const std::string sar = std::to_string(aspect.num) + "/" + std::to_string(aspect.den);
    ffmpeg({"-f", "lavfi", "-i",
            "color=c=red:s=96x64:r=10:d=0.3,"
            "drawbox=x=48:y=0:w=48:h=32:c=lime:t=fill,"
            "drawbox=x=0:y=32:w=48:h=32:c=blue:t=fill,"
            "drawbox=x=48:y=32:w=48:h=32:c=white:t=fill,setsar=" +
                sar,
            "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv444p", dir + "/plain.mp4"});
    for (const int turn : turns) {
      const std::string name = "q" + std::to_string(aspect.num) + "x" + std::to_string(aspect.den) +
                               "r" + std::to_string(turn) + ".mp4";
      const std::string ref = "library/" + name;
      ffmpeg({"-i", dir + "/plain.mp4", "-c", "copy", "-metadata:s:v:0",
              "rotate=" + std::to_string(turn), dir + "/" + ref});
      // Shown: the stored width widened by the sample aspect, then turned.
      int shownW = static_cast<int>(std::lround(double(storedW) * aspect.num / aspect.den));
      int shownH = storedH;
      if (turn % 180 == 90) std::swap(shownW, shownH);
      // ffmpeg's upright decode: sample aspect not applied, so only its quadrants are read.
      const std::string upright = rgbOf(dir + "/" + ref);
      const int uw = turn % 180 == 90 ? storedH : storedW,
                uh = turn % 180 == 90 ? storedW : storedH;
      ASSERT_EQ(upright.size(), static_cast<std::size_t>(uw) * uh * 3) << name;
      std::array<std::array<int, 3>, 4>
          quadrant{};  // top-left, top-right, bottom-left, bottom-right
      for (int q = 0; q < 4; ++q) {
        const int px = (q % 2 ? 3 : 1) * uw / 4, py = (q / 2 ? 3 : 1) * uh / 4;
        for (int c = 0; c < 3; ++c)
          quadrant[q][c] = static_cast<unsigned char>(upright[(py * uw + px) * 3 + c]);
      }
      struct Rect {
        int x, y, w, h;
      };
      // The full frame, and one rectangle drawn from the seed (which may reach past an edge).
      std::vector<Rect> rects = {{0, 0, shownW, shownH}};
      const int x = std::uniform_int_distribution<int>(-10, shownW - 12)(rng);
      const int y = std::uniform_int_distribution<int>(-10, shownH - 12)(rng);
      rects.push_back({x, y, std::uniform_int_distribution<int>(12, shownW)(rng),
                       std::uniform_int_distribution<int>(12, shownH)(rng)});
      for (const Rect& rect : rects) {
        SCOPED_TRACE(name + " bbox " + std::to_string(rect.x) + "," + std::to_string(rect.y) + " " +
                     std::to_string(rect.w) + "x" + std::to_string(rect.h));
        const Json r = tool(
            "crop_image", {{"media_ref", ref},
                           {"bbox", {{"x", rect.x}, {"y", rect.y}, {"w", rect.w}, {"h", rect.h}}}});
        ASSERT_EQ(r["ok"], true) << r.dump();
        EXPECT_EQ(r["source_size"], Json({{"w", shownW}, {"h", shownH}}));
        const int left = std::max(rect.x, 0), top = std::max(rect.y, 0);
        const int cutW = std::min(rect.x + rect.w, shownW) - left;
        const int cutH = std::min(rect.y + rect.h, shownH) - top;
        EXPECT_EQ(r["bbox"], Json({{"x", left}, {"y", top}, {"w", cutW}, {"h", cutH}}));
        const Json row = this->row(textOf(r, "media_ref"));
        const std::string cut = dir + "/" + textOf(row, "path");
        const std::string pixels = rgbOf(cut);
        ASSERT_EQ(pixels.size(), static_cast<std::size_t>(cutW) * cutH * 3);
        // Pixels near a quadrant border may blend the two colours as the picture is stretched.
        int wrong = 0, checked = 0;
        for (int j = 0; j < cutH; ++j) {
          for (int i = 0; i < cutW; ++i) {
            const double sx = left + i + 0.5, sy = top + j + 0.5;
            if (std::abs(sx - shownW / 2.0) < 4 || std::abs(sy - shownH / 2.0) < 4) continue;
            const auto& want = quadrant[(sx > shownW / 2.0 ? 1 : 0) + (sy > shownH / 2.0 ? 2 : 0)];
            ++checked;
            for (int c = 0; c < 3; ++c) {
              const int got = static_cast<unsigned char>(pixels[(j * cutW + i) * 3 + c]);
              if (std::abs(got - want[c]) > 60) {
                ++wrong;
                break;
              }
            }
          }
        }
        EXPECT_GT(checked, 0);
        EXPECT_EQ(wrong, 0) << "of " << checked << " pixels";
      }
    }
  }
}

// What ffmpeg says when the model's command or a crop fails goes back to the model without the
// sources' tags: a phone's take (its title, artist, comment, location, the phone naming its owner,
// chapter titles, a handler naming the owner) and a song (ID3 tags, a cover that cannot be
// decoded). At the model's own level the inputs are described, named as the model named them.
TEST_F(ProductionTest, HelperTextGoesBackWithoutTheSourcesTags) {
  writeFile(dir + "/meta.txt",
            ";FFMETADATA1\ntitle=Boda en casa de Rosa Ibarra\nartist=Rosa Ibarra Quispe\n"
            "comment=casa de Rosa Ibarra, Calle Olmo 14\nlocation=-12.0464-077.0428/\n"
            "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1000\ntitle=Votos de Rosa Ibarra\n"
            "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1000\nEND=2000\ntitle=Calle Olmo 14\n");
  ffmpeg({"-f",
          "lavfi",
          "-i",
          "testsrc=size=160x120:rate=10:duration=2",
          "-f",
          "lavfi",
          "-i",
          "sine=duration=2",
          "-i",
          dir + "/meta.txt",
          "-map",
          "0",
          "-map",
          "1",
          "-map_metadata",
          "2",
          "-map_chapters",
          "2",
          "-metadata:s:v:0",
          "handler_name=Core Media Video de Rosa Ibarra",
          "-movflags",
          "use_metadata_tags",
          "-metadata",
          "com.apple.quicktime.location.ISO6709=-12.0464-077.0428+154.000/",
          "-metadata",
          "com.apple.quicktime.model=iPhone de Rosa Ibarra",
          "-c:v",
          "libx264",
          "-pix_fmt",
          "yuv420p",
          "-c:a",
          "aac",
          dir + "/library/phone.mov"});
  // A cover whose Huffman tables are broken: probed as a 64x48 picture, never decoded.
  ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48", "-frames:v", "1", dir + "/cover.jpg"});
  std::string cover = readFile(dir + "/cover.jpg");
  for (std::size_t i = 0; i + 4 < cover.size(); ++i) {
    if (static_cast<unsigned char>(cover[i]) != 0xFF ||
        static_cast<unsigned char>(cover[i + 1]) != 0xC4)
      continue;
    const std::size_t size =
        static_cast<unsigned char>(cover[i + 2]) * 256u + static_cast<unsigned char>(cover[i + 3]);
    for (std::size_t k = i + 5; k < i + 2 + size && k < cover.size(); ++k) cover[k] = '\xFF';
    i += 1 + size;
  }
  writeFile(dir + "/broken.jpg", cover);
  ffmpeg({"-f",
          "lavfi",
          "-i",
          "sine=duration=1",
          "-i",
          dir + "/broken.jpg",
          "-map",
          "0",
          "-map",
          "1",
          "-c:a",
          "libmp3lame",
          "-c:v",
          "copy",
          "-id3v2_version",
          "3",
          "-metadata",
          "artist=Rosa Ibarra Quispe",
          "-metadata",
          "title=Para Rosa, Calle Olmo 14",
          "-metadata",
          "comment=grabado en casa de Rosa Ibarra",
          "-disposition:v",
          "attached_pic",
          dir + "/library/song.mp3"});
  const std::vector<std::string> tags = {"Rosa",   "Olmo",  "-12.0464", "077.0428",
                                         "iPhone", "Votos", "Para "};
  auto leaves = [&tags](const std::string& text) {
    for (const std::string& tag : tags)
      if (text.find(tag) != std::string::npos) return tag;
    return std::string();
  };
  struct Case {
    std::string input;
    std::vector<std::string> args;
    std::string cause;
    bool described;  // the model asked for ffmpeg's description of its inputs
  };
  const std::vector<Case> cases = {
      {"library/phone.mov", {"-i", "{in0}", "-vf", "nosuchfilter", "{out}"}, "nosuchfilter", false},
      {"library/phone.mov", {"-i", "{in0}", "-c:v", "nosuchcodec", "{out}"}, "nosuchcodec", false},
      {"library/phone.mov",
       {"-loglevel", "info", "-i", "{in0}", "-c:v", "nosuchcodec", "{out}"},
       "nosuchcodec",
       true},
      {"library/song.mp3",
       {"-v", "verbose", "-i", "{in0}", "-c:a", "nosuchcodec", "{out}"},
       "nosuchcodec",
       true},
  };
  for (const Case& c : cases) {
    const Json r =
        tool("run_ffmpeg",
             {{"args", c.args}, {"inputs", Json::array({c.input})}, {"output_name", "x.mp4"}});
    const std::string tail = textOf(r, "stderr_tail");
    const std::string row = Json(c.args).dump() + "\n" + tail;
    EXPECT_EQ(r["ok"], false) << row;
    EXPECT_NE(tail.find(c.cause), std::string::npos) << row;
    EXPECT_EQ(leaves(tail), "") << row;
    EXPECT_EQ(tail.find("from '" + c.input + "'") != std::string::npos, c.described) << row;
  }
  const Json crop = tool("crop_image", {{"media_ref", "library/song.mp3"},
                                        {"bbox", {{"x", 0}, {"y", 0}, {"w", 10}, {"h", 10}}}});
  EXPECT_EQ(crop["ok"], false) << crop.dump();
  EXPECT_NE(textOf(crop, "error").find("huffman"), std::string::npos) << crop.dump();
  EXPECT_EQ(leaves(crop.dump()), "") << crop.dump();
}

}  // namespace
}  // namespace rk::testing

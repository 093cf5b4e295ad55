// Every door that reads a source at a time, over a table of sources whose pictures carry their
// frame numbers and whose sound beeps at the start of every whole second of source time (counted
// from the first picture, the clock a clip's source_in counts on). The sources are the containers
// and codecs whose own clocks differ from that one: AVI with B-frames, MJPEG AVI, transport
// streams with a long group of pictures and one whose clock starts at 30,000 s, a program stream,
// a picture that starts after its sound (0.5 s and 3.3 s), sound that starts after its picture
// (80 ms and 0.5 s), a 29.97 Matroska and frames at varying times in MOV, Matroska and a WebM
// written to a pipe.
//
// The doors: the export (its pictures and its sound), the window's read plan (the monitor's runs
// and stills, the re-encode for video models with its sound), the preview's sound windows, cuts
// (re-encoded and copied) and the transcription's sound. A seed draws the starts (0, 0.05 and
// 0.2 s, inside and late in a group of pictures, the last frame) each door reads each source from,
// and the oracle is the timeline's own rule: a frame's number at a time is the latest source frame
// reached then (a window's first, the first at or after its start), a beep of source second k at
// k - start.
//
// RK_SOURCE_DOOR_SEEDS=n runs n seeds (1 by default, which cuts four of the sources; more seeds,
// or RK_SOURCE_DOOR_SEED=s for seed s alone, cut every source both ways). A failure prints the
// seed and each case that failed.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include "../render/numbered_frames.h"
#include "../render/render_fixture.h"
#include "../transcript/tool_fixture.h"
#include "media/source_reading.h"
#include "preview/conform.h"
#include "render/export_command.h"
#include "render/source_read.h"
#include "tools/production/production_tools.h"
#include "tools/transcript/transcribe.h"

namespace rk::testing {
namespace {

constexpr int W = render::testing::kNumberedW, H = render::testing::kNumberedH;

using Outcome = render::testing::FfmpegRun;

Outcome runTool(const std::string& program, const std::vector<std::string>& args,
                const std::string& cwd) {
  return render::testing::runProgram(program, args, cwd);
}

// A numbered source: its frames' times in source seconds, how its picture and sound are made.
struct Source {
  std::string file;
  double fps = 25;
  int frames = 150;
  std::vector<std::string> picture;  // the picture's coding
  std::vector<std::string> sound;    // the sound's coding
  double soundLate = 0;              // the sound's first sample after the first picture (s)
  double pictureLate = 0;            // the first picture after the sound's first sample (s)
  std::vector<std::string> muxing;   // options before the file
  bool varying = false;              // frames at jittered whole milliseconds
  bool piped = false;                // written to a pipe (no cues, no duration)
  bool indexed = true;               // a container with an index of key frames
  double timeOf(int k) const {
    if (varying) return (40.0 * k + std::round(8 * std::sin(2.1 * k))) / 1000.0;
    return k / fps;
  }
};

const std::vector<std::string> H264_B = {"-c:v", "libx264", "-preset",  "veryfast",
                                         "-bf",  "3",       "-g",       "250",
                                         "-crf", "12",      "-pix_fmt", "yuv420p"};
const std::vector<std::string> PCM = {"-c:a", "pcm_s16le"};
const std::vector<std::string> AAC = {"-c:a", "aac"};

const std::vector<Source> SOURCES = {
    {"h264_b.avi", 25, 150, H264_B, PCM},
    {"mpeg4_b.avi", 25, 150, {"-c:v", "mpeg4", "-q:v", "2", "-bf", "2"}, PCM},
    {"mjpeg.avi", 25, 150, {"-c:v", "mjpeg", "-q:v", "2", "-pix_fmt", "yuvj420p"}, PCM},
    {"long_gop.ts", 25, 150, H264_B, AAC, 0, 0, {}, false, false, false},
    {"clock_30000.ts",
     25,
     150,
     H264_B,
     AAC,
     0,
     0,
     {"-output_ts_offset", "30000"},
     false,
     false,
     false},
    {"program.mpg",
     25,
     150,
     {"-c:v", "mpeg2video", "-q:v", "2", "-bf", "2", "-g", "15"},
     {"-c:a", "mp2"},
     0,
     0,
     {"-f", "mpeg"},
     false,
     false,
     false},
    {"picture_late.mkv", 25, 150, H264_B, AAC, 0, 0.5},
    {"picture_at_3.3.mp4", 25, 150, H264_B, AAC, 0, 3.3},
    {"sound_80ms_late.mov", 25, 150, H264_B, PCM, 0.08},
    {"sound_500ms_late.mp4", 25, 150, H264_B, AAC, 0.5},
    {"ntsc.mkv", 30000.0 / 1001, 150, H264_B, AAC},
    {"varying.mov", 25, 150, H264_B, PCM, 0, 0, {"-video_track_timescale", "1000"}, true},
    {"varying.mkv", 25, 150, H264_B, AAC, 0, 0, {}, true},
    {"varying_piped.webm",
     25,
     150,
     {"-c:v", "libvpx", "-crf", "4", "-b:v", "2M", "-deadline", "realtime"},
     {"-c:a", "libopus"},
     0,
     0,
     {"-f", "webm"},
     true,
     true},
};

std::string rateText(double fps) {
  return std::fabs(fps - 30000.0 / 1001) < 1e-6 ? "30000/1001" : std::to_string(std::lround(fps));
}

std::string numberedFrames(int count) {
  return render::testing::numberedFrames(0, count);
}

// The numbers of grey frames, -1 for a frame without its marker.
std::vector<int> numbersOf(const std::string& grey) {
  std::vector<int> out;
  for (std::size_t at = 0; at + W * H <= grey.size(); at += W * H)
    out.push_back(render::testing::readNumbered(grey, at, 1).number);
  return out;
}

// Where each beep of mono 16-bit sound starts, in seconds: the first loud sample after at least
// 0.3 s of quiet (or the sound's start).
std::vector<double> beepOnsets(const std::string& pcm, int rate) {
  std::vector<double> out;
  const std::size_t samples = pcm.size() / 2;
  std::size_t quiet = rate;
  for (std::size_t i = 0; i < samples; ++i) {
    const int v = static_cast<std::int16_t>(static_cast<unsigned char>(pcm[2 * i]) |
                                            (static_cast<unsigned char>(pcm[2 * i + 1]) << 8));
    if (std::abs(v) < 6000) {
      ++quiet;
      continue;
    }
    if (quiet >= static_cast<std::size_t>(rate) * 3 / 10)
      out.push_back(static_cast<double>(i) / rate);
    quiet = 0;
  }
  return out;
}

// A beep is heard where it belongs within the sound's codec's own offsets (priming, a packet's
// rounding): well under the smallest fault, two frames at 25 fps.
constexpr double BEEP_SLACK = 0.04;

struct SourceDoors : ToolFixture {
  void registerMoreTools() override { tools::registerProductionTools(registry); }
  std::string lib;
  std::ostringstream failures;

  void SetUp() override {
    ToolFixture::SetUp();
    inLibrary("");
    lib = dir + "/library/";
    std::ofstream(lib + "numbers.yuv", std::ios::binary) << numberedFrames(150);
    for (const Source& s : SOURCES) make(s);
  }

  void make(const Source& s) {
    const double seconds = s.frames / s.fps + 0.5;
    // The beep of source second k, on the sound's own clock, which starts `soundLate -
    // pictureLate` into source time.
    char beep[300];
    const double offset = s.soundLate - s.pictureLate + 10;
    std::snprintf(
        beep, sizeof beep,
        "aevalsrc=exprs='if(lt(mod(t+%.6f,1),0.03),0.8*sin(2*PI*1000*t),0)':s=48000:d=%.6f", offset,
        seconds + s.pictureLate);
    std::vector<std::string> a = {
        "-y",    "-v",         "error",         "-f", "rawvideo",   "-pix_fmt", "yuv420p", "-s",
        "80x16", "-framerate", rateText(s.fps), "-i", "numbers.yuv"};
    if (s.soundLate > 0) a.insert(a.end(), {"-itsoffset", std::to_string(s.soundLate)});
    a.insert(a.end(), {"-f", "lavfi", "-i", beep, "-map", "0:v", "-map", "1:a"});
    // Each frame at its own time, kept to the millisecond by the encoder.
    if (s.varying)
      a.insert(a.end(), {"-vf", "settb=1/1000,setpts='N*40+round(8*sin(N*2.1))'", "-fps_mode",
                         "passthrough", "-enc_time_base:v", "1/1000"});
    else if (s.pictureLate > 0)
      a.insert(a.end(), {"-vf", "setpts=PTS+" + std::to_string(s.pictureLate) + "/TB", "-fps_mode",
                         "passthrough"});
    a.insert(a.end(), s.picture.begin(), s.picture.end());
    a.insert(a.end(), s.sound.begin(), s.sound.end());
    a.insert(a.end(), s.muxing.begin(), s.muxing.end());
    a.push_back(s.piped ? "pipe:1" : s.file);
    Outcome made = runTool("ffmpeg", a, lib);
    ASSERT_EQ(made.code, 0) << s.file << ": " << made.err;
    if (s.piped) std::ofstream(lib + s.file, std::ios::binary) << made.out;
  }

  // The latest frame reached at source time t; the first frame at or after t when `firstAfter`.
  static int frameAt(const Source& s, double t, bool firstAfter = false) {
    int k = 0;
    if (firstAfter) {
      while (k < s.frames - 1 && s.timeOf(k) < t - 5e-4) ++k;
      return k;
    }
    while (k + 1 < s.frames && s.timeOf(k + 1) <= t + 1e-6) ++k;
    return k;
  }

  // The starts a seed draws for a source: near its start, inside its group of pictures, late in
  // it, its last frame.
  static double drawStart(std::mt19937& rng, const Source& s) {
    const double last = s.timeOf(s.frames - 1);
    const double starts[] = {0, 0.05, 0.2, 2.4, 4.76, last};
    return starts[std::uniform_int_distribution<int>(0, 5)(rng)];
  }

  // The lengths a seed draws for a cut: a frame, under and about the 3/23 s a seek in a stream
  // that reorders is aimed early by, a second, several.
  static double drawLength(std::mt19937& rng, const Source& s) {
    const double lengths[] = {1 / s.fps, 0.1, 0.13, 1, 2.5};
    return lengths[std::uniform_int_distribution<int>(0, 4)(rng)];
  }

  void fail(const std::string& what) { failures << "  " << what << "\n"; }

  Outcome ffmpeg(const std::vector<std::string>& args) { return runTool("ffmpeg", args, lib); }

  // Every whole source second in [start, end) heard at k - start (+ `at`) in `heard`.
  // A sound that starts late has no beep before its first sample.
  void expectBeeps(const std::string& where, const Source& s, const std::vector<double>& heard,
                   double start, double end, double at = 0) {
    for (double k = std::ceil(std::max(start, s.soundLate) - 1e-9); k < end - 0.05; k += 1) {
      const double want = at + k - start;
      double best = 1e9;
      for (double h : heard)
        if (std::fabs(h - want) < std::fabs(best - want)) best = h;
      if (std::fabs(best - want) > BEEP_SLACK) {
        std::ostringstream m;
        m << where << ": the beep of source second " << k << " belongs at " << want << " s, heard "
          << (best > 1e8 ? std::string("nowhere") : "at " + std::to_string(best) + " s");
        fail(m.str());
      }
    }
  }

  // The window's read plan: pictures at 25 a second as the re-encode for models sends them, and
  // its sound, from `start` for a second and a half.
  void windowDoor(const Source& s, double start) {
    const double end = std::min(start + 1.5, s.timeOf(s.frames - 1) + 1 / s.fps);
    const render::WindowRead read = media::sourceWindowRead(runner, lib + s.file, start, end);
    std::string pictures;
    for (const std::string& f : read.filters) pictures += f + ",";
    pictures += "fps=25:start_time=0:round=up,trim=end=" + std::to_string(end - start);
    std::vector<std::string> a = {"-v", "error"};
    a.insert(a.end(), read.input.begin(), read.input.end());
    a.insert(a.end(), {"-i", s.file, "-map", "0:v:0", "-vf", pictures, "-fps_mode", "passthrough",
                       "-f", "rawvideo", "-pix_fmt", "gray", "pipe:1"});
    const Outcome r = ffmpeg(a);
    const std::string where = s.file + " window from " + std::to_string(start);
    if (r.code != 0) return fail(where + ": " + r.err);
    const std::vector<int> got = numbersOf(r.out);
    if (got.empty()) return fail(where + ": no picture");
    for (std::size_t m = 0; m < got.size(); ++m) {
      const int want = m == 0 ? frameAt(s, start, true)
                              : std::max(frameAt(s, start, true), frameAt(s, start + m / 25.0));
      if (got[m] != want) {
        fail(where + ": picture " + std::to_string(m) + " shows frame " + std::to_string(got[m]) +
             ", the source " + std::to_string(want));
        break;
      }
    }
    std::vector<std::string> b = {"-v", "error"};
    b.insert(b.end(), read.soundInput.begin(), read.soundInput.end());
    std::string sound;
    for (const std::string& f : read.soundFilters) sound += (sound.empty() ? "" : ",") + f;
    b.insert(b.end(), {"-i", s.file, "-map", "0:a:0", "-af", sound, "-ac", "1", "-ar", "48000",
                       "-f", "s16le", "pipe:1"});
    const Outcome heard = ffmpeg(b);
    if (heard.code != 0) return fail(where + " sound: " + heard.err);
    expectBeeps(where + " sound", s, beepOnsets(heard.out, 48000), start, end);
    const double length = heard.out.size() / 2 / 48000.0;
    if (std::fabs(length - (end - start)) > BEEP_SLACK)
      fail(where + " sound: " + std::to_string(length) + " s for a window of " +
           std::to_string(end - start) + " s");
  }

  // The preview's sound window for a second and a half from `start`.
  void previewDoor(const Source& s, double start) {
    const double length = 1.5;
    const auto reading = media::sourceReading(runner, lib + s.file);
    const Outcome r =
        ffmpeg(preview::conformArgs(lib + s.file, reading, start, length, lib + "window.wav"));
    const std::string where = s.file + " preview window from " + std::to_string(start);
    if (r.code != 0) return fail(where + ": " + r.err);
    const Outcome pcm =
        ffmpeg({"-v", "error", "-i", "window.wav", "-ac", "1", "-f", "s16le", "pipe:1"});
    const double sourceEnd = s.timeOf(s.frames - 1) + 0.4;
    expectBeeps(where, s, beepOnsets(pcm.out, 48000), start, std::min(start + length, sourceEnd));
    const double got = pcm.out.size() / 2 / 48000.0;
    if (start + length < sourceEnd && std::fabs(got - length) > BEEP_SLACK)
      fail(where + ": " + std::to_string(got) + " s of sound for a window of " +
           std::to_string(length) + " s");
  }

  // The transcription's sound: every beep at its source second.
  void transcriptionDoor(const Source& s) {
    const Outcome r = ffmpeg(transcript::transcriptionSoundArgs(
        lib + s.file, media::sourceSoundRead(runner, lib + s.file, 0, std::nullopt),
        lib + "speech.wav"));
    const std::string where = s.file + " transcription sound";
    if (r.code != 0) return fail(where + ": " + r.err);
    const Outcome pcm = ffmpeg({"-v", "error", "-i", "speech.wav", "-f", "s16le", "pipe:1"});
    expectBeeps(where, s, beepOnsets(pcm.out, 16000), 0, s.timeOf(s.frames - 1));
  }

  // A cut from `start` for `length` seconds, re-encoded or copied.
  void cutDoor(const Source& s, double start, double length, bool reencode, int n) {
    const double end = start + length;
    const std::string name = "cut" + std::to_string(n);
    const Json r = tool("clip_video", {{"media_ref", "library/" + s.file},
                                       {"start_s", start},
                                       {"end_s", end},
                                       {"output_name", name},
                                       {"reencode", reencode}});
    const std::string where = s.file + (reencode ? " cut" : " copied cut") + " from " +
                              std::to_string(start) + " to " + std::to_string(end);
    const double last = s.timeOf(s.frames - 1);
    if (!reencode && !s.indexed) {
      if (textOf(r, "error").find("no index of key frames") == std::string::npos)
        fail(where + ": not refused as a copy it cannot make: " + r.dump());
      return;
    }
    if (r.value("ok", false) != true) return fail(where + ": " + r.dump());
    const std::string path = dir + "/" + textOf(row(textOf(r, "media_ref")), "path");
    const Outcome frames = runTool("ffmpeg",
                                   {"-v", "error", "-i", path, "-map", "0:v:0", "-fps_mode",
                                    "passthrough", "-f", "rawvideo", "-pix_fmt", "gray", "pipe:1"},
                                   lib);
    const std::vector<int> got = numbersOf(frames.out);
    const int first = frameAt(s, start, true);
    int lastWanted = first;
    while (lastWanted + 1 < s.frames &&
           s.timeOf(lastWanted + 1) < std::min(end, last + 1e-3) - 5e-4)
      ++lastWanted;
    if (reencode) {
      std::vector<int> want;
      for (int k = first; k <= lastWanted; ++k) want.push_back(k);
      if (got != want) {
        std::ostringstream m;
        m << where << ": frames";
        for (int k : got) m << " " << k;
        m << ", the source's " << first << "…" << lastWanted;
        fail(m.str());
      }
      const Outcome pcm = runTool("ffmpeg",
                                  {"-v", "error", "-i", path, "-map", "0:a:0", "-ac", "1", "-ar",
                                   "48000", "-f", "s16le", "pipe:1"},
                                  lib);
      // The cut's time 0 is its start, where its sound starts.
      expectBeeps(where + " sound", s, beepOnsets(pcm.out, 48000), start, std::min(end, last));
    } else {
      // A copy starts at a key frame at or before the start and shows its frames one after the
      // other, every asked one among them; it may end past the last asked by as many frames as
      // the stream reorders (a frame the asked ones refer to), never after a gap.
      const auto reading = media::sourceReading(runner, lib + s.file);
      const int reorder = reading ? reading->reorder : 0;
      bool run = !got.empty() && got.front() <= first && got.back() >= lastWanted &&
                 got.back() <= lastWanted + reorder;
      for (std::size_t i = 1; i < got.size() && run; ++i) run = got[i] == got[i - 1] + 1;
      if (!run) {
        std::ostringstream m;
        m << where << ": frames";
        for (int g : got) m << " " << g;
        m << " for the source's " << first << "…" << lastWanted << " (reordering " << reorder
          << ")";
        fail(m.str());
      }
    }
  }

  // One export of a clip from each source with its own sound, each drawn a start (in canvas
  // frames), a second of silence between them.
  void exportDoor(std::mt19937& rng) {
    const int fps = std::array<int, 3>{24, 25, 30}[std::uniform_int_distribution<int>(0, 2)(rng)];
    Json pictures = Json::array(), sounds = Json::array();
    struct Placed {
      std::size_t source;
      int tin, span;
      double from;  // source seconds
    };
    std::vector<Placed> placed;
    int at = 0;
    for (std::size_t i = 0; i < SOURCES.size(); ++i) {
      const Source& s = SOURCES[i];
      const int lastFrame = static_cast<int>(std::floor(s.timeOf(s.frames - 1) * fps));
      const int starts[] = {0, 1, 5, 60, 119, lastFrame};
      const int sourceIn = starts[std::uniform_int_distribution<int>(0, 5)(rng)];
      // The sound runs on half a second past the last picture, and a clip may too: the last
      // picture is held there.
      const int soundEnd = static_cast<int>(std::floor((s.timeOf(s.frames - 1) + 0.3) * fps));
      const int span = std::max(1, std::min(36, soundEnd - sourceIn));
      placed.push_back({i, at, span, sourceIn / double(fps)});
      for (const char* kind : {"video", "audio"})
        (kind == std::string("video") ? pictures : sounds)
            .push_back({{"id", std::string(kind) + std::to_string(i)},
                        {"kind", kind},
                        {"media_ref", lib + s.file},
                        {"timeline_in", at},
                        {"timeline_out", at + span},
                        {"source_in", sourceIn},
                        {"source_out", sourceIn + span}});
      at += span + fps;
    }
    const std::string text = R"({"units":"frames","canvas":{"width":80,"height":16,"fps":)" +
                             std::to_string(fps) +
                             R"(},"tracks":[{"id":"v1","kind":"video","clips":)" + pictures.dump() +
                             R"(},{"id":"a1","kind":"audio","clips":)" + sounds.dump() + "}]}";
    render::ExportOptions options;
    options.preset = "ultrafast";
    // The export's own options: another frame rate, a delivery size.
    const int outFps =
        std::array<int, 3>{fps, 60, 20}[std::uniform_int_distribution<int>(0, 2)(rng)];
    if (outFps != fps) options.fps = outFps;
    if (std::uniform_int_distribution<int>(0, 1)(rng)) options.resolution = "480p";
    options.sourceReading = [this](const std::string& path) {
      return media::sourceReading(runner, path);
    };
    options.keyFrames = [this](const std::string& path, double sourceSec) -> std::optional<double> {
      const auto r = media::sourceReading(runner, path);
      if (!r) return std::nullopt;
      return media::sourceKeyFrameBefore(runner, path, *r, sourceSec);
    };
    render::RenderPlan plan =
        render::buildRenderCommand(timeline::readTimelineText(text), "out.mp4", options);
    std::ofstream(lib + plan.graphFile.name) << plan.graphFile.content;
    const Outcome r = ffmpeg(plan.args);
    const std::string exported = std::to_string(fps) + " fps delivered at " +
                                 std::to_string(outFps) +
                                 (options.resolution ? " fps, 480p" : " fps");
    if (r.code != 0) return fail("export at " + exported + ": " + r.err);
    // Read back at the canvas's size.
    const std::vector<int> got =
        numbersOf(ffmpeg({"-v", "error", "-i", "out.mp4", "-map", "0:v", "-vf",
                          "scale=80:16:flags=area", "-f", "rawvideo", "-pix_fmt", "gray", "pipe:1"})
                      .out);
    const std::vector<double> heard =
        beepOnsets(ffmpeg({"-v", "error", "-i", "out.mp4", "-map", "0:a", "-ac", "1", "-ar",
                           "48000", "-f", "s16le", "pipe:1"})
                       .out,
                   48000);
    for (const Placed& p : placed) {
      const Source& s = SOURCES[p.source];
      const std::string where =
          s.file + " exported at " + exported + " from " + std::to_string(p.from);
      // Each delivered frame shows the latest canvas frame reached at its time.
      const int firstOut = static_cast<int>(std::ceil(p.tin * double(outFps) / fps - 1e-9));
      const int endOut =
          static_cast<int>(std::ceil((p.tin + p.span) * double(outFps) / fps - 1e-9));
      for (int m = firstOut; m < endOut; ++m) {
        const double canvas = m * double(fps) / outFps;
        std::vector<int> wants;
        const int c = static_cast<int>(std::floor(canvas + 1e-9));
        wants.push_back(
            c >= p.tin && c < p.tin + p.span ? frameAt(s, p.from + (c - p.tin) / double(fps)) : -1);
        const std::size_t k = static_cast<std::size_t>(m);
        if (k >= got.size() || std::find(wants.begin(), wants.end(), got[k]) == wants.end()) {
          fail(where + ": delivered frame " + std::to_string(k) + " shows " +
               (k < got.size() ? std::to_string(got[k]) : std::string("nothing")) +
               ", the timeline " + std::to_string(wants.front()));
          break;
        }
      }
      expectBeeps(where + " sound", s, heard, p.from, p.from + (p.span - 2) / double(fps),
                  p.tin / double(fps));
    }
  }
};

TEST_F(SourceDoors, EveryDoorReadsEachSourceOnItsOwnClock) {
  std::vector<unsigned> seeds = {1};
  bool everyCut = false;
  if (const char* one = std::getenv("RK_SOURCE_DOOR_SEED")) {
    seeds = {static_cast<unsigned>(std::strtoul(one, nullptr, 10))};
    everyCut = true;
  } else if (const char* many = std::getenv("RK_SOURCE_DOOR_SEEDS")) {
    seeds.clear();
    for (unsigned s = 1; s <= std::strtoul(many, nullptr, 10); ++s) seeds.push_back(s);
    everyCut = seeds.size() > 1;
  }
  for (const unsigned seed : seeds) {
    failures.str("");
    std::mt19937 rng(seed);
    int n = 0;
    // Cuts are the dearest door (each registers its file): a seed draws four sources for each
    // kind of cut, or cuts every source when more than the default run was asked for.
    std::vector<bool> cut(SOURCES.size(), everyCut);
    for (int i = 0; i < 4 && !everyCut; ++i)
      cut[std::uniform_int_distribution<std::size_t>(0, SOURCES.size() - 1)(rng)] = true;
    for (const Source& s : SOURCES) {
      const double lastCut = s.timeOf(s.frames - 1) - 1;
      windowDoor(s, drawStart(rng, s));
      previewDoor(s, drawStart(rng, s));
      const bool reencode = std::uniform_int_distribution<int>(0, 1)(rng) == 1;
      if (cut[&s - SOURCES.data()] || everyCut) {
        cutDoor(s, std::min(drawStart(rng, s), lastCut), drawLength(rng, s), reencode, n++);
        if (everyCut)
          cutDoor(s, std::min(drawStart(rng, s), lastCut), drawLength(rng, s), !reencode, n++);
      }
      if (seed == seeds.front()) transcriptionDoor(s);
    }
    exportDoor(rng);
    EXPECT_EQ(failures.str(), "") << "seed " << seed;
  }
}

}  // namespace
}  // namespace rk::testing

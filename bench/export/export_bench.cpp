// Export speed against baselines measured in the same run.
//
// Cases "360p" and "1080p": a timeline of three video clips joined by a crossfade and a wipe,
// captions every five seconds and one music clip, built into one ffmpeg command and run as the
// export runs it (graph and caption files in a working folder, fonts beside them). Baseline:
// ffmpeg encoding the same three sources and the same sound with a plain concat and no effects.
//
// Case "melt": three 10 s 1080p clips joined by two 1 s crossfades, exported as a user's export
// is (watermark and end card included, x264 preset medium, CRF 23), against the MLT command-line
// renderer making the same cut (two 1 s luma mixes, the same encoder settings) and, as the
// encoder's floor, ffmpeg's plain concat of the three sources and the end card with the same
// settings: no compositing, the same frames out. melt is installed by
// bench/export/setup.sh, never by the build or the tests; without it the case is skipped.
//
// Runs alternate the sides, so drift of the machine hits them alike; the figures to quote are the
// medians of the per-run ratios. The melt case also prints the CPU time of each side over its wall
// time, the cores it kept busy: an encode that keeps every core it was given busy cannot be made
// faster by running more of it at once, only by doing less work.
//
//   rk_export_bench [runs] [case]      (default 3 runs of every case but the cut lists)
//   rk_export_bench 1 cuts | cuts-full (one run each; see runCutsCase)
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "lib/json.h"
#include "lib/process.h"
#include "lib/runtime.h"
#include "media/probe.h"
#include "render/export_command.h"
#include "timeline/document_json.h"

namespace fs = std::filesystem;
using rk::Json;

namespace {

struct BenchCase {
  const char* name;
  int width, height;
  int clipSec;  // each of the three clips
};

const BenchCase kCases[] = {{"360p", 640, 360, 20}, {"1080p", 1920, 1080, 10}};
constexpr int kFps = 30;

void ffmpeg(const std::vector<std::string>& args, const fs::path& cwd) {
  rk::ProcessSpec spec{"ffmpeg", args, cwd.string(), true};
  rk::ProcessOutcome o = rk::runProcess(spec);
  if (o.end != rk::ProcessOutcome::End::Exited || o.exitCode != 0)
    throw std::runtime_error("ffmpeg failed: " + o.err.substr(0, 2000));
}

// A source's probe, once per path.
const std::string& probeOf(const std::string& path) {
  static std::map<std::string, std::string> probed;
  if (auto known = probed.find(path); known != probed.end()) return known->second;
  rk::ProcessSpec spec;
  spec.program = "ffprobe";
  spec.args = {"-v", "error", "-print_format", "json", "-show_format", "-show_streams", path};
  spec.searchPath = true;
  rk::ProcessOutcome o = rk::runProcess(spec);
  const bool ran = o.end == rk::ProcessOutcome::End::Exited && o.exitCode == 0;
  return probed[path] = ran ? o.out : "";
}

// The export told of its sources as the program tells it: each one's timing and sample rate from
// its probe.
rk::render::ExportOptions described() {
  rk::render::ExportOptions options;
  options.sourceReading = [](const std::string& path) -> std::optional<rk::render::SourceReading> {
    const std::string& probe = probeOf(path);
    if (probe.empty()) return std::nullopt;
    return rk::render::sourceReadingOf(rk::media::timingRecord(probe));
  };
  options.soundRate = [](const std::string& path) -> std::optional<int> {
    const std::string& probe = probeOf(path);
    if (probe.empty()) return std::nullopt;
    return rk::media::soundRateOf(rk::media::parseProbe(path, probe));
  };
  return options;
}

void write(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

rk::timeline::Timeline benchTimeline(const BenchCase& c, const fs::path& media) {
  auto path = [&](const char* name) { return (media / name).string(); };
  const int clip = c.clipSec * kFps, total = 3 * clip;
  Json video = Json::array();
  const char* sources[] = {"a.mp4", "b.mp4", "c.mp4"};
  const char* transitions[] = {nullptr, "crossfade", "wipe-l"};
  for (int i = 0; i < 3; ++i) {
    Json v = {{"id", "v" + std::to_string(i)},
              {"kind", "video"},
              {"media_ref", path(sources[i])},
              {"timeline_in", i * clip},
              {"timeline_out", (i + 1) * clip},
              {"source_in", 0},
              {"source_out", clip}};
    if (transitions[i]) v["transition_in"] = {{"kind", transitions[i]}, {"duration", 30}};
    video.push_back(v);
  }
  Json captions = Json::array();
  const int captionLen = 5 * kFps;
  for (int i = 0; i * captionLen < total; ++i)
    captions.push_back(
        {{"id", "c" + std::to_string(i)},
         {"kind", "text"},
         {"text", "Caption number " + std::to_string(i + 1)},
         {"timeline_in", i * captionLen},
         {"timeline_out", (i + 1) * captionLen},
         {"style", {{"preset", i % 2 ? "boxed" : "clean-white"}, {"size", c.height / 10}}},
         {"animation", {{"preset", "pop-in"}}},
         {"transform", {{"position", {{"x", 0.5}, {"y", 0.85}}}}}});
  Json doc = {
      {"units", "frames"},
      {"canvas", {{"width", c.width}, {"height", c.height}, {"fps", kFps}}},
      {"tracks", Json::array({{{"id", "v1"}, {"kind", "video"}, {"z", 0}, {"clips", video}},
                              {{"id", "t1"}, {"kind", "text"}, {"z", 1}, {"clips", captions}},
                              {{"id", "a1"},
                               {"kind", "audio"},
                               {"hidden", true},
                               {"clips", Json::array({{{"id", "music"},
                                                       {"kind", "audio"},
                                                       {"media_ref", path("tone.wav")},
                                                       {"timeline_in", 0},
                                                       {"timeline_out", total},
                                                       {"source_in", 0},
                                                       {"source_out", total}}})}}})}};
  return rk::timeline::timelineFromJson(doc);
}

double seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// User plus system time of every child process ended and reaped so far, in seconds.
double childCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  auto sec = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return sec(usage.ru_utime) + sec(usage.ru_stime);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

const char* const kSources[] = {"a.mp4", "b.mp4", "c.mp4"};

// Three moving test pictures, each a second longer than a clip (a crossfade reads past the cut).
void makeSources(const BenchCase& c, const fs::path& dir) {
  fs::create_directories(dir);
  const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
  const char* colours[] = {"red", "blue", "green"};
  for (int i = 0; i < 3; ++i)
    ffmpeg({"-y", "-v", "error", "-f", "lavfi", "-i",
            "testsrc2=s=" + size + ":r=30:d=" + std::to_string(c.clipSec + 1) +
                ",colorbalance=rm=" + (i == 0 ? "0.3" : "0") + ",drawbox=c=" + colours[i] + ":t=20",
            "-c:v", "libx264", "-pix_fmt", "yuv420p", kSources[i]},
           dir);
}

void runCase(const BenchCase& c, int runs, const fs::path& dir) {
  fs::create_directories(dir / "work" / "fonts");
  const std::string clipLen = std::to_string(c.clipSec), total = std::to_string(3 * c.clipSec);
  makeSources(c, dir);
  ffmpeg(
      {"-y", "-v", "error", "-f", "lavfi", "-i",
       "sine=frequency=330:duration=" + std::to_string(3 * c.clipSec + 1), "-ac", "2", "tone.wav"},
      dir);

  rk::render::RenderPlan plan = rk::render::buildRenderCommand(
      benchTimeline(c, dir), (dir / "export.mp4").string(), described());
  fs::path work = dir / "work";
  write(work / plan.graphFile.name, plan.graphFile.content);
  for (const auto& f : plan.assFiles) write(work / f.name, f.content);
  fs::path fonts = fs::path(RK_BINARY_DIR) / "fonts";
  for (const auto& font : plan.fonts)
    if (fs::exists(fonts / font))
      fs::copy_file(fonts / font, work / "fonts" / font, fs::copy_options::overwrite_existing);

  std::vector<std::string> baseline = {"-y", "-v", "error"};
  for (const char* name : kSources)
    baseline.insert(baseline.end(), {"-ss", "0", "-to", clipLen, "-i", name});
  baseline.insert(baseline.end(), {"-ss",
                                   "0",
                                   "-to",
                                   total,
                                   "-i",
                                   "tone.wav",
                                   "-filter_complex",
                                   "[0:v][1:v][2:v]concat=n=3:v=1:a=0[v]",
                                   "-map",
                                   "[v]",
                                   "-map",
                                   "3:a",
                                   "-c:v",
                                   "libx264",
                                   "-pix_fmt",
                                   "yuv420p",
                                   "-c:a",
                                   "aac",
                                   "-t",
                                   total,
                                   "baseline.mp4"});

  std::vector<double> exportTimes, baseTimes, ratios;
  for (int i = 0; i < runs; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    ffmpeg(plan.args, work);
    auto t1 = std::chrono::steady_clock::now();
    ffmpeg(baseline, dir);
    auto t2 = std::chrono::steady_clock::now();
    exportTimes.push_back(seconds(t1 - t0));
    baseTimes.push_back(seconds(t2 - t1));
    ratios.push_back(exportTimes.back() / baseTimes.back());
    std::printf("%s run %d: export %.2f s, baseline %.2f s, ratio %.2f\n", c.name, i + 1,
                exportTimes.back(), baseTimes.back(), ratios.back());
    std::fflush(stdout);
  }
  std::printf(
      "%s: export of a %d s %dx%d timeline (3 clips, 2 transitions, captions, 1 audio clip)\n",
      c.name, 3 * c.clipSec, c.width, c.height);
  std::printf("%s median: export %.2f s, baseline concat %.2f s, ratio export/baseline %.2f\n",
              c.name, median(exportTimes), median(baseTimes), median(ratios));
  std::fflush(stdout);
}

// The cut both renderers make: three clips of `clipSec` seconds, the second and third coming in
// by a 1 s crossfade centred on their cut.
rk::timeline::Timeline crossfadeTimeline(const BenchCase& c, const fs::path& media) {
  const int clip = c.clipSec * kFps;
  Json video = Json::array();
  for (int i = 0; i < 3; ++i) {
    Json v = {{"id", "v" + std::to_string(i)},
              {"kind", "video"},
              {"media_ref", (media / kSources[i]).string()},
              {"timeline_in", i * clip},
              {"timeline_out", (i + 1) * clip},
              {"source_in", 0},
              {"source_out", clip}};
    if (i > 0) v["transition_in"] = {{"kind", "crossfade"}, {"duration", kFps}};
    video.push_back(v);
  }
  Json doc = {{"units", "frames"},
              {"canvas", {{"width", c.width}, {"height", c.height}, {"fps", kFps}}},
              {"tracks", Json::array({{{"id", "v1"}, {"kind", "video"}, {"clips", video}}})}};
  return rk::timeline::timelineFromJson(doc);
}

bool haveMelt() {
  rk::ProcessSpec spec{"melt", {"-version"}, std::nullopt, true};
  try {
    rk::ProcessOutcome o = rk::runProcess(spec);
    return o.end == rk::ProcessOutcome::End::Exited && o.exitCode == 0;
  } catch (...) {
    return false;
  }
}

void runMeltCase(int runs, const fs::path& dir) {
  const BenchCase c{"melt", 1920, 1080, 10};
  if (!haveMelt()) {
    std::printf("melt: skipped, melt is not installed (run bench/export/setup.sh)\n");
    return;
  }
  const fs::path brand = fs::path(RK_BINARY_DIR) / "bin" / "resources" / "brand";
  if (!fs::exists(brand / "watermark-16x9.png") || !fs::exists(brand / "endcard-16x9.mp4"))
    throw std::runtime_error("brand assets missing in " + brand.string() + "; build first");
  makeSources(c, dir);
  fs::path work = dir / "work";
  fs::create_directories(work);

  rk::render::ExportOptions options = described();
  options.branding = rk::render::Branding{(brand / "watermark-16x9.png").string(),
                                          (brand / "endcard-16x9.mp4").string()};
  // As the export does: the watermark's alpha is read once and only its visible part overlaid.
  rk::ProcessOutcome map = rk::runProcess(
      {"ffmpeg", rk::render::alphaMapArgs(options.branding->watermark), std::nullopt, true});
  options.branding->watermarkExtent = rk::render::visibleExtent(map.out);
  options.quality = "medium";  // CRF 23
  options.preset = "medium";
  options.cores = rk::usableCores();
  rk::render::RenderPlan plan = rk::render::buildRenderCommand(
      crossfadeTimeline(c, dir), (dir / "export.mp4").string(), options);
  write(work / plan.graphFile.name, plan.graphFile.content);

  // melt overlaps the clips of a mix, so each side of a cut runs half a second longer to keep the
  // cut where the export has it: 10.5 + 11 + 10.5 s less two 1 s mixes is the same 30 s.
  const std::vector<std::string> melt = {"-silent",
                                         "-profile",
                                         "atsc_1080p_30",
                                         (dir / "a.mp4").string(),
                                         "in=0",
                                         "out=314",
                                         (dir / "b.mp4").string(),
                                         "in=0",
                                         "out=329",
                                         "-mix",
                                         "30",
                                         "-mixer",
                                         "luma",
                                         (dir / "c.mp4").string(),
                                         "in=0",
                                         "out=314",
                                         "-mix",
                                         "30",
                                         "-mixer",
                                         "luma",
                                         "-consumer",
                                         "avformat:" + (dir / "melt.mp4").string(),
                                         "vcodec=libx264",
                                         "preset=medium",
                                         "crf=23",
                                         "an=1"};
  // The encoder's floor: the frames the export delivers (the three clips and the end card) joined
  // with no compositing at all and encoded with the same settings. An export at this figure spends
  // its time in the encoder, not in the graph.
  std::vector<std::string> concat = {"-y", "-v", "error"};
  for (const char* name : kSources)
    concat.insert(concat.end(), {"-ss", "0", "-to", "10", "-i", name});
  concat.insert(concat.end(), {"-i", (brand / "endcard-16x9.mp4").string(), "-filter_complex",
                               "[3:v]scale=1920:1080,fps=30,format=yuv420p,setsar=1[card];"
                               "[0:v][1:v][2:v][card]concat=n=4:v=1:a=0[v]",
                               "-map", "[v]", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-preset",
                               "medium", "-crf", "23"});
  // The encoder's thread settings the export chose for this machine.
  auto threads = std::find(plan.args.begin(), plan.args.end(), "-x264-params");
  if (threads != plan.args.end() && threads + 1 != plan.args.end())
    concat.insert(concat.end(), {*threads, *(threads + 1)});
  concat.push_back("concat.mp4");

  std::vector<double> exportTimes, meltTimes, concatTimes, meltRatios, concatRatios;
  std::vector<double> exportCores, meltCores, concatCores;
  for (int i = 0; i < runs; ++i) {
    const double c0 = childCpuSeconds();
    auto t0 = std::chrono::steady_clock::now();
    ffmpeg(plan.args, work);
    auto t1 = std::chrono::steady_clock::now();
    const double c1 = childCpuSeconds();
    rk::ProcessOutcome o = rk::runProcess({"melt", melt, dir.string(), true});
    if (o.end != rk::ProcessOutcome::End::Exited || o.exitCode != 0)
      throw std::runtime_error("melt failed: " + o.err.substr(0, 2000));
    auto t2 = std::chrono::steady_clock::now();
    const double c2 = childCpuSeconds();
    ffmpeg(concat, dir);
    auto t3 = std::chrono::steady_clock::now();
    const double c3 = childCpuSeconds();
    exportTimes.push_back(seconds(t1 - t0));
    meltTimes.push_back(seconds(t2 - t1));
    concatTimes.push_back(seconds(t3 - t2));
    exportCores.push_back((c1 - c0) / exportTimes.back());
    meltCores.push_back((c2 - c1) / meltTimes.back());
    concatCores.push_back((c3 - c2) / concatTimes.back());
    meltRatios.push_back(exportTimes.back() / meltTimes.back());
    concatRatios.push_back(exportTimes.back() / concatTimes.back());
    std::printf(
        "melt run %d: export %.2f s (%.1f cores busy), melt %.2f s (%.1f), floor %.2f s (%.1f), "
        "export/melt %.2f\n",
        i + 1, exportTimes.back(), exportCores.back(), meltTimes.back(), meltCores.back(),
        concatTimes.back(), concatCores.back(), meltRatios.back());
    std::fflush(stdout);
  }
  std::printf(
      "melt: 3 x 10 s 1920x1080 clips, two 1 s crossfades, x264 medium CRF 23; the export adds "
      "its watermark and %.1f s end card\n",
      plan.duration - 30);
  std::printf(
      "melt median: export %.2f s, melt %.2f s, encoder floor %.2f s; export/melt %.2f (goal <= "
      "0.80), export/floor %.2f, floor/melt %.2f\n",
      median(exportTimes), median(meltTimes), median(concatTimes), median(meltRatios),
      median(concatRatios), median(concatTimes) / median(meltTimes));
  std::printf(
      "melt median cores busy (CPU time / wall time): export %.1f, melt %.1f, encoder floor %.1f "
      "of %d allowed\n",
      median(exportCores), median(meltCores), median(concatCores),
      static_cast<int>(rk::usableCores()));
  std::fflush(stdout);
}

// Case "cuts": the same length cut into 10, 150 and 400 shots, on one track and on three (a full
// picture and two smaller pictures over it, each cut as often), every tenth cut a crossfade, two
// sources alternating, and a sound track cut as the first picture track is, from two tones. The
// shots read their sources in one of two ways: each its own stretch, further on than the timeline
// moves (a cut list from long takes: a source's reader decodes through the stretches between its
// shots), or in step with the timeline (the cameras of one scene cut together). Each
// export's wall and CPU time is printed with its ratio to the 10-shot export of the same shape and
// to the encoder's floor: one source and one tone encoded for the same length with the same x264
// and AAC settings, no graph at all. "cuts" runs 640x360 for 40 s; "cuts-full" adds 1080x1920 and
// runs both for 60 s.
struct CutsSize {
  int width, height, seconds;
};

const char* const kTones[] = {"tone_a.wav", "tone_b.wav"};

rk::timeline::Timeline cutTimeline(const CutsSize& size, int shots, int tracks, bool inStep,
                                   const fs::path& media) {
  const int frames = size.seconds * kFps;
  Json trackList = Json::array();
  for (int t = 0; t < tracks; ++t) {
    Json clips = Json::array();
    for (int k = 0; k < shots; ++k) {
      const int from = static_cast<int>(static_cast<long long>(k) * frames / shots);
      const int to = static_cast<int>(static_cast<long long>(k + 1) * frames / shots);
      const int in = inStep ? from : (from * 7) % (frames / 2);
      Json c = {{"id", "t" + std::to_string(t) + "c" + std::to_string(k)},
                {"kind", "video"},
                {"media_ref", (media / kSources[(k + t) % 2]).string()},
                {"timeline_in", from},
                {"timeline_out", to},
                {"source_in", in},
                {"source_out", in + to - from}};
      const int fade = std::min(10, (to - from) / 2 * 2);
      if (k > 0 && k % 10 == 0 && fade >= 2)
        c["transition_in"] = {{"kind", "crossfade"}, {"duration", fade}};
      if (t > 0)
        c["transform"] = {{"position", {{"x", t == 1 ? 0.25 : 0.75}, {"y", 0.3}}}, {"scale", 0.4}};
      clips.push_back(c);
    }
    trackList.push_back(
        {{"id", "v" + std::to_string(t)}, {"kind", "video"}, {"z", t}, {"clips", clips}});
  }
  Json sounds = Json::array();
  for (const Json& shot : trackList[0]["clips"]) {
    Json sound = shot;
    sound.erase("transition_in");
    sound["id"] = "a" + shot["id"].get<std::string>();
    sound["kind"] = "audio";
    sound["media_ref"] =
        (media / kTones[shot["media_ref"].get<std::string>().ends_with(kSources[0]) ? 0 : 1])
            .string();
    sounds.push_back(sound);
  }
  trackList.push_back({{"id", "a1"}, {"kind", "audio"}, {"clips", sounds}});
  Json doc = {{"units", "frames"},
              {"canvas", {{"width", size.width}, {"height", size.height}, {"fps", kFps}}},
              {"tracks", trackList}};
  return rk::timeline::timelineFromJson(doc);
}

struct Timed {
  double wall = 0, cpu = 0;
};

Timed timedFfmpeg(const std::vector<std::string>& args, const fs::path& cwd) {
  const double c0 = childCpuSeconds();
  auto t0 = std::chrono::steady_clock::now();
  ffmpeg(args, cwd);
  return {seconds(std::chrono::steady_clock::now() - t0), childCpuSeconds() - c0};
}

// The largest resident size of any child process reaped so far, in MiB: the runs go from the
// fewest shots to the most, so after each it is that run's peak or an earlier, larger one's.
double childPeakMib() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024;
}

double loadAverage() {
  double load[1] = {0};
  return getloadavg(load, 1) == 1 ? load[0] : -1;
}

void runCutsCase(bool full, const fs::path& root) {
  std::vector<CutsSize> sizes = {{640, 360, full ? 60 : 40}};
  if (full) sizes.push_back({1080, 1920, 60});
  for (const CutsSize& size : sizes) {
    const std::string name = std::to_string(size.width) + "x" + std::to_string(size.height);
    const fs::path dir = root / name;
    fs::create_directories(dir / "work");
    // Sources as long as the timeline, so every shot's stretch lies inside them.
    makeSources({"cuts", size.width, size.height, size.seconds}, dir);
    for (int i = 0; i < 2; ++i)
      ffmpeg({"-y", "-v", "error", "-f", "lavfi", "-i",
              "sine=f=" + std::to_string(440 + 220 * i) + ":d=" + std::to_string(size.seconds + 1),
              "-ac", "2", "-ar", "48000", kTones[i]},
             dir);
    std::vector<std::string> floorArgs = {"-y",       "-v",        "error",
                                          "-i",       kSources[0], "-i",
                                          kTones[0],  "-t",        std::to_string(size.seconds),
                                          "-map",     "0:v",       "-map",
                                          "1:a",      "-c:v",      "libx264",
                                          "-pix_fmt", "yuv420p",   "-c:a",
                                          "aac"};
    for (const std::string& tag : rk::render::colourTags({size.width, size.height}))
      floorArgs.push_back(tag);
    floorArgs.push_back("floor.mp4");
    const Timed floor = timedFfmpeg(floorArgs, dir);
    std::printf("cuts %s %d s: floor (plain encode) wall %.2f s cpu %.2f s, load %.2f\n",
                name.c_str(), size.seconds, floor.wall, floor.cpu, loadAverage());
    std::fflush(stdout);
    for (bool inStep : {true, false})
      for (int tracks : {1, 3}) {
        Timed ten;
        for (int shots : {10, 150, 400}) {
          const rk::timeline::Timeline cuts = cutTimeline(size, shots, tracks, inStep, dir);
          rk::render::RenderPlan plan =
              rk::render::buildRenderCommand(cuts, (dir / "export.mp4").string(), described());
          write(dir / "work" / plan.graphFile.name, plan.graphFile.content);
          const double load = loadAverage();
          const Timed t = timedFfmpeg(plan.args, dir / "work");
          if (shots == 10) ten = t;
          // The window's playing run from the middle, to its first picture: the same graph made for
          // playback, ended after one picture.
          rk::render::ExportOptions playOptions = described();
          playOptions.playback =
              rk::render::ExportOptions::Playback{size.seconds / 2.0, {size.width, size.height}};
          rk::render::RenderPlan play = rk::render::buildRenderCommand(cuts, "", playOptions);
          write(dir / "work" / play.graphFile.name, play.graphFile.content);
          play.args.insert(play.args.end() - 1, {"-frames:v", "1"});
          const Timed first = timedFfmpeg(play.args, dir / "work");
          std::printf(
              "cuts %s %s %d track(s) %3d shots: wall %7.2f s cpu %7.2f s | vs 10 shots wall %.2f "
              "cpu %.2f | vs floor wall %.2f cpu %.2f | load %.2f | playback's first picture "
              "%.2f s | peak %.0f MiB\n",
              name.c_str(), inStep ? "in step" : "onward ", tracks, shots, t.wall, t.cpu,
              t.wall / ten.wall, t.cpu / ten.cpu, t.wall / floor.wall, t.cpu / floor.cpu, load,
              first.wall, childPeakMib());
          std::fflush(stdout);
        }
      }
  }
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  std::string only = argc > 2 ? argv[2] : "";
  fs::path root = fs::temp_directory_path() / ("rk_export_bench_" + std::to_string(getpid()));
  int status = 0;
  if (only == "cuts" || only == "cuts-full") {
    try {
      runCutsCase(only == "cuts-full", root / "cuts");
    } catch (const std::exception& e) {
      std::fprintf(stderr, "cuts: %s\n", e.what());
      status = 1;
    }
    fs::remove_all(root);
    return status;
  }
  for (const BenchCase& c : kCases) {
    if (!only.empty() && only != c.name) continue;
    try {
      runCase(c, runs, root / c.name);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s: %s\n", c.name, e.what());
      status = 1;
    }
  }
  if (only.empty() || only == "melt") {
    try {
      runMeltCase(runs, root / "melt");
    } catch (const std::exception& e) {
      std::fprintf(stderr, "melt: %s\n", e.what());
      status = 1;
    }
  }
  fs::remove_all(root);
  return status;
}

// Export speed against a baseline measured in the same run.
//
// The export: a 60-second timeline at 640x360 with three video clips joined by a crossfade and a
// wipe, twelve captions and one music clip, built into one ffmpeg command and run as the export
// runs it (graph and caption files in a working folder, fonts beside them). The baseline: ffmpeg
// encoding the same three sources and the same sound with a plain concat and no effects. Runs
// alternate export, baseline, export, ... so drift of the machine hits both alike; the figure to
// quote is the median of the per-pair ratios.
//
//   rk_export_bench [runs]      (default 3)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "lib/json.h"
#include "lib/process.h"
#include "render/export_command.h"
#include "timeline/document_json.h"

namespace fs = std::filesystem;
using rk::Json;

namespace {

void ffmpeg(const std::vector<std::string>& args, const fs::path& cwd) {
  rk::ProcessSpec spec{"ffmpeg", args, cwd.string(), true};
  rk::ProcessOutcome o = rk::runProcess(spec);
  if (o.end != rk::ProcessOutcome::End::Exited || o.exitCode != 0)
    throw std::runtime_error("ffmpeg failed: " + o.err.substr(0, 2000));
}

void write(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

rk::timeline::Timeline benchTimeline(const fs::path& media) {
  auto path = [&](const char* name) { return (media / name).string(); };
  Json video = Json::array();
  const char* sources[] = {"a.mp4", "b.mp4", "c.mp4"};
  const char* transitions[] = {nullptr, "crossfade", "wipe-l"};
  for (int i = 0; i < 3; ++i) {
    Json clip = {{"id", "v" + std::to_string(i)},
                 {"kind", "video"},
                 {"media_ref", path(sources[i])},
                 {"timeline_in", i * 600},
                 {"timeline_out", (i + 1) * 600},
                 {"source_in", 0},
                 {"source_out", 600}};
    if (transitions[i]) clip["transition_in"] = {{"kind", transitions[i]}, {"duration", 30}};
    video.push_back(clip);
  }
  Json captions = Json::array();
  for (int i = 0; i < 12; ++i)
    captions.push_back({{"id", "c" + std::to_string(i)},
                        {"kind", "text"},
                        {"text", "Caption number " + std::to_string(i + 1)},
                        {"timeline_in", i * 150},
                        {"timeline_out", (i + 1) * 150},
                        {"style", {{"preset", i % 2 ? "boxed" : "clean-white"}, {"size", 36}}},
                        {"animation", {{"preset", "pop-in"}}},
                        {"transform", {{"position", {{"x", 0.5}, {"y", 0.85}}}}}});
  Json doc = {
      {"units", "frames"},
      {"canvas", {{"width", 640}, {"height", 360}, {"fps", 30}}},
      {"tracks", Json::array({{{"id", "v1"}, {"kind", "video"}, {"z", 0}, {"clips", video}},
                              {{"id", "t1"}, {"kind", "text"}, {"z", 1}, {"clips", captions}},
                              {{"id", "a1"},
                               {"kind", "audio"},
                               {"hidden", true},
                               {"clips", Json::array({{{"id", "music"},
                                                       {"kind", "audio"},
                                                       {"media_ref", path("tone.wav")},
                                                       {"timeline_in", 0},
                                                       {"timeline_out", 1800},
                                                       {"source_in", 0},
                                                       {"source_out", 1800}}})}}})}};
  return rk::timeline::timelineFromJson(doc);
}

double seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  fs::path dir = fs::temp_directory_path() / ("rk_export_bench_" + std::to_string(getpid()));
  fs::create_directories(dir / "work" / "fonts");
  try {
    const char* colours[] = {"red", "blue", "green"};
    const char* names[] = {"a.mp4", "b.mp4", "c.mp4"};
    for (int i = 0; i < 3; ++i)
      ffmpeg({"-y", "-v", "error", "-f", "lavfi", "-i",
              std::string("testsrc2=s=640x360:r=30:d=21,colorbalance=rm=") +
                  (i == 0 ? "0.3" : "0") + ",drawbox=c=" + colours[i] + ":t=20",
              "-c:v", "libx264", "-pix_fmt", "yuv420p", names[i]},
             dir);
    ffmpeg({"-y", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=330:duration=61", "-ac", "2",
            "tone.wav"},
           dir);

    rk::render::RenderPlan plan =
        rk::render::buildRenderCommand(benchTimeline(dir), (dir / "export.mp4").string(), {});
    fs::path work = dir / "work";
    write(work / plan.graphFile.name, plan.graphFile.content);
    for (const auto& f : plan.assFiles) write(work / f.name, f.content);
    fs::path fonts = fs::path(RK_BINARY_DIR) / "fonts";
    for (const auto& font : plan.fonts)
      if (fs::exists(fonts / font))
        fs::copy_file(fonts / font, work / "fonts" / font, fs::copy_options::overwrite_existing);

    std::vector<std::string> baseline = {"-y",
                                         "-v",
                                         "error",
                                         "-ss",
                                         "0",
                                         "-to",
                                         "20",
                                         "-i",
                                         "a.mp4",
                                         "-ss",
                                         "0",
                                         "-to",
                                         "20",
                                         "-i",
                                         "b.mp4",
                                         "-ss",
                                         "0",
                                         "-to",
                                         "20",
                                         "-i",
                                         "c.mp4",
                                         "-ss",
                                         "0",
                                         "-to",
                                         "60",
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
                                         "60",
                                         "baseline.mp4"};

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
      std::printf("run %d: export %.2f s, baseline %.2f s, ratio %.2f\n", i + 1, exportTimes.back(),
                  baseTimes.back(), ratios.back());
    }
    std::printf("export of a 60 s, 3-track timeline (2 transitions, 12 captions, 1 audio clip)\n");
    std::printf("median: export %.2f s, baseline concat %.2f s, ratio export/baseline %.2f\n",
                median(exportTimes), median(baseTimes), median(ratios));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    fs::remove_all(dir);
    return 1;
  }
  fs::remove_all(dir);
  return 0;
}

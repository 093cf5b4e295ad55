// rk_preview_export <timeline.json> <out.mp4> [plan.json]: encodes a timeline file (absolute media
// paths) exactly as the export does (its graph, caption bands and packaged fonts in a working
// folder), so the preview can be compared with the export frame by frame; with a third argument it
// also writes the render plan the preview receives.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "lib/process.h"
#include "media/key_frames.h"
#include "media/probe.h"
#include "render/export_command.h"
#include "system/sidecar_runner.h"
#include "timeline/document_json.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::cerr << "usage: rk_preview_export <timeline.json> <out.mp4> [plan.json]\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  rk::timeline::Timeline timeline = rk::timeline::readTimelineText(text.str());
  const fs::path out = fs::absolute(argv[2]);
  if (argc == 4)
    std::ofstream(argv[3]) << rk::render::toJson(rk::render::resolveRenderPlan(timeline)).dump();
  rk::render::ExportOptions options;
  options.lutExists = [](const std::string&) { return true; };
  // Each video is recoded from its own coding, as the program's export does.
  options.sourceColour = [](const std::string& path) -> std::optional<rk::render::SourceColour> {
    try {
      rk::SidecarCommandRunner runner;
      return rk::render::sourceColourOf(
          rk::media::probePath(runner, path).value("video", rk::Json()));
    } catch (...) {
      return std::nullopt;
    }
  };
  // Each source read on its own clock, and a container without an index of key frames read from
  // before the key frame its clip needs, as the program's export reads them.
  options.sourceReading = [](const std::string& path) -> std::optional<rk::render::SourceReading> {
    rk::SidecarCommandRunner runner;
    const auto r = runner.run(
        "ffprobe", {"-v", "error", "-print_format", "json", "-show_format", "-show_streams", path});
    if (r.code != 0) return std::nullopt;
    return rk::render::sourceReadingOf(rk::media::timingRecord(r.stdout));
  };
  options.keyFrames = [reading = options.sourceReading](const std::string& path,
                                                        double sourceSec) -> std::optional<double> {
    const auto r = reading(path);
    if (!r) return std::nullopt;
    rk::SidecarCommandRunner runner;
    const double start = r->videoStartUs / 1e6;
    const auto key = rk::media::keyFrameBefore(runner, path, sourceSec + start);
    if (!key) return std::nullopt;
    return *key - start;
  };
  rk::render::RenderPlan plan = rk::render::buildRenderCommand(timeline, out.string(), options);
  const fs::path work = out.parent_path() / (out.stem().string() + "_work");
  fs::create_directories(work / "fonts");
  auto spit = [](const fs::path& p, const std::string& s) {
    std::ofstream(p, std::ios::binary) << s;
  };
  spit(work / plan.graphFile.name, plan.graphFile.content);
  for (const auto& f : plan.assFiles) spit(work / f.name, f.content);
  const fs::path fonts = fs::path(RK_BINARY_DIR) / "fonts";
  for (const std::string& font : plan.fonts)
    if (fs::exists(fonts / font))
      fs::copy_file(fonts / font, work / "fonts" / font, fs::copy_options::overwrite_existing);
  rk::ProcessSpec spec;
  spec.program = "ffmpeg";
  spec.args = plan.args;
  spec.cwd = work.string();
  spec.searchPath = true;
  rk::ProcessOutcome o = rk::runProcess(spec, nullptr);
  fs::remove_all(work);
  const bool ok = o.end == rk::ProcessOutcome::End::Exited && o.exitCode == 0;
  if (!ok) std::cerr << o.err << "\n";
  return ok ? 0 : 1;
}

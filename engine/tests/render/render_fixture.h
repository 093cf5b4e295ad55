// Small timelines for the render tests, written as the stored document (frames at 30 fps unless a
// canvas is given), and the ffmpeg on the path to run what they compile to.
#pragma once
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "lib/json.h"
#include "lib/process.h"
#include "timeline/document_json.h"
#include "timeline/model.h"

namespace rk::render::testing {

inline timeline::Timeline doc(const std::string& tracksJson, int w = 1080, int h = 1920,
                              double fps = 30) {
  Json j = {{"units", "frames"}, {"canvas", {{"width", w}, {"height", h}, {"fps", fps}}}};
  j["tracks"] = Json::parse(tracksJson);
  return timeline::timelineFromJson(j);
}

// How a run of ffmpeg ended: its exit code (-1 when it did not exit or could not start), its
// standard output and its standard error (or why it could not start).
struct FfmpegRun {
  int code = -1;
  std::string out, err;
};

// Runs `program` (found on the path) with `args` in `cwd`.
inline FfmpegRun runProgram(const std::string& program, const std::vector<std::string>& args,
                            const std::filesystem::path& cwd) {
  ProcessSpec spec;
  spec.program = program;
  spec.args = args;
  spec.cwd = cwd.string();
  spec.searchPath = true;
  FfmpegRun r;
  try {
    ProcessOutcome o = runProcess(spec, nullptr);
    r.code = o.end == ProcessOutcome::End::Exited ? o.exitCode : -1;
    r.out = std::move(o.out);
    r.err = std::move(o.err);
  } catch (const std::exception& e) {
    r.err = e.what();
  }
  return r;
}

inline FfmpegRun runFfmpeg(const std::vector<std::string>& args, const std::filesystem::path& cwd) {
  return runProgram("ffmpeg", args, cwd);
}

// A playing graph with its stand-ins and their joins taken out, each led-in stream back under its
// own label.
inline std::string withoutLeadIns(std::string graph) {
  graph = std::regex_replace(graph, std::regex(R"(color=c=black@0:[^;\[]*\[li[^\]]*s\];)"), "");
  graph = std::regex_replace(graph,
                             std::regex(R"(\[[^\]]*\]setsar=1,setpts=[^;\[]*\[li[^\]]*z\];)"), "");
  graph = std::regex_replace(
      graph, std::regex(R"(\[li[^\]]*s\]\[li[^\]]*z\]concat=[^;\[]*\[li[^\]]*\];)"), "");
  return std::regex_replace(graph, std::regex(R"(\[li([^\]]*)\])"), "[$1]");
}

}  // namespace rk::render::testing

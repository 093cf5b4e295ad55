// What an export is told of its sources, as the program tells it (render_run's buildPlan): each
// source's timing from its probe, and the key frames of those without an index of them.
#pragma once
#include "media/key_frames.h"
#include "media/source_probe.h"
#include "render/export_command.h"
#include "render_fixture.h"

namespace rk::render::testing {

// ffprobe and ffmpeg for the sources' probes, as the program runs them.
struct ProbeRunner : CommandRunner {
  CommandResult run(const std::string& program, const std::vector<std::string>& args,
                    const RunOptions&) override {
    FfmpegRun o = runProgram(program, args, std::filesystem::current_path());
    return {o.code, std::move(o.out), std::move(o.err)};
  }
};

inline ExportOptions described(ExportOptions options) {
  static ProbeRunner runner;
  static media::SourceProbes probes(runner);
  options.sourceReading = [](const std::string& path) -> std::optional<SourceReading> {
    const auto timing = probes.timing(path);
    return timing ? sourceReadingOf(*timing) : std::nullopt;
  };
  options.soundRate = [](const std::string& path) { return probes.soundRate(path); };
  options.keyFrames = [reading = options.sourceReading](const std::string& path,
                                                        double sourceSec) -> std::optional<double> {
    const auto r = reading(path);
    if (!r) return std::nullopt;
    const auto key = media::keyFrameBefore(runner, path, sourceSec + r->videoStartUs / 1e6);
    if (!key) return std::nullopt;
    return *key - r->videoStartUs / 1e6;
  };
  return options;
}

}  // namespace rk::render::testing

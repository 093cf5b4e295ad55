// The program's one cache of source probes (source_probe.h), shared by every project and by every
// part that asks about a source: placing and trimming a clip, the render's look-up of how each
// video is coded, and the live preview's. Each version of a file is probed once, whoever asks
// first. Every caller passes its own runner: a cancelled run kills its own ffprobe and no other.
//
// Blocking: call on the worker pool. The answers are SourceProbes' own (its failures included).
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "lib/json.h"
#include "media/source_probe.h"
#include "system/command.h"

namespace rk::media {

bool sharedHasAudio(CommandRunner& runner, const std::string& path);
bool sharedHasVideo(CommandRunner& runner, const std::string& path);
double sharedDurationSeconds(CommandRunner& runner, const std::string& path);
std::optional<PixelSize> sharedPixelSize(CommandRunner& runner, const std::string& path);
// Never throws; nothing when the source has no video stream or the probe failed.
std::optional<Json> sharedVideoRecord(CommandRunner& runner, const std::string& path);
std::optional<Json> sharedTiming(CommandRunner& runner, const std::string& path);
std::optional<int> sharedSoundRate(CommandRunner& runner, const std::string& path);

// How many ffprobe runs the shared cache made (for tests that one probe answers every part).
std::uint64_t sharedProbeRuns();

}  // namespace rk::media

// Media production tools of the media family: run_ffmpeg (an encoder command of the model's own
// over library inputs), clip_video (a time range) and crop_image (a rectangle of a still). Each
// writes under the project's cache and registers its media output in the library.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "tools/host/registry.h"

namespace rk::tools {

void registerProductionTools(ClientToolRegistry& registry);

// The first reason the model's encoder arguments may not run, or nothing when they may. The
// arguments may name inputs only as {in<i>} right after -i, the output only as {out}; no
// absolute path, no "..", no protocol, and no filter or option that opens or writes a file by
// its own name, read after ffmpeg's own unquoting and unescaping, inside filter arguments and
// encoder option strings too. A courtesy that explains the refusal: the command still runs in
// the sandbox of tools/production/ffmpeg_sandbox.h, which is what keeps it in its place.
std::optional<std::string> unsafeFfmpegArgs(const std::vector<std::string>& args);

}  // namespace rk::tools

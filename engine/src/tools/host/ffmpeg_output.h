// Writing one ffmpeg output file into the project's cache so that a killed or failed run never
// leaves a partial file behind for a later call to reuse: the run writes a temporary sibling and
// the finished file is renamed into place.
#pragma once
#include <string>
#include <vector>

#include "lib/abort_signal.h"
#include "system/command.h"

namespace rk::tools {

// Blocking. Runs `ffmpeg -y -hide_banner -loglevel error <args> <temporary sibling of dest>` and
// renames a non-empty result onto dest (creating its folder); answers the run, with code 0 only
// when the file is in place.
CommandResult ffmpegToFile(CommandRunner& runner, AbortSignal* signal,
                           std::vector<std::string> args, const std::string& dest);

// Moves the run's finished temporary output onto dest, or removes it: code 0 only when a
// non-empty file is in place (a run that wrote nothing counts as failed).
CommandResult settleOutput(CommandResult run, const std::string& tmp, const std::string& dest);

// A name no other call uses: "<stem>-<6 random characters>".
std::string uniqueName(const std::string& stem);

}  // namespace rk::tools

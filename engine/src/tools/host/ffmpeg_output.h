// Writing one derived file into the project's cache (an ffmpeg encode, a tile, a screenshot, a
// conversion) so that a killed or failed run never leaves a partial file behind for a later call
// to reuse: the producer writes a temporary sibling and the finished file is renamed into place.
// Every producer of a cached file that is reused when present goes through produceFile.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lib/abort_signal.h"
#include "store/store.h"
#include "system/command.h"

namespace rk::tools {

// Blocking. Creates dest's folder through the store (a vanished project folder is not brought
// back: the answer is a failed run whose stderr says the folder is gone), lets `produce` write the
// temporary sibling it is given (same extension as dest, so a program that picks its format by the
// name still does) and renames a non-empty result onto dest. Answers produce's result, with code 0
// only when the file is in place; otherwise nothing is left at either name.
CommandResult produceFile(const ProjectStoreAccess& store, const std::string& dest,
                          const std::function<CommandResult(const std::string& tmp)>& produce);

// Blocking. Runs `ffmpeg -y -hide_banner -loglevel error <args> <temporary sibling of dest>` and
// renames a non-empty result onto dest (creating its folder as produceFile does); answers the
// run, with code 0 only when the file is in place.
CommandResult ffmpegToFile(const ProjectStoreAccess& store, CommandRunner& runner,
                           AbortSignal* signal, std::vector<std::string> args,
                           const std::string& dest);

// Blocking. ffmpegToFile for a file that leaves the machine (sent to the cloud or attached to a
// model's round): the source's tags, stream tags and chapters are not copied into it, so a title or
// comment naming a folder, an artist's name or a phone's recorded location stay at home.
CommandResult ffmpegToUploadFile(const ProjectStoreAccess& store, CommandRunner& runner,
                                 AbortSignal* signal, std::vector<std::string> args,
                                 const std::string& dest);

// Moves the run's finished temporary output onto dest, or removes it: code 0 only when a
// non-empty file is in place (a run that wrote nothing counts as failed).
CommandResult settleOutput(CommandResult run, const std::string& tmp, const std::string& dest);

// A name no other call uses: "<stem>-<6 random characters>".
std::string uniqueName(const std::string& stem);

// Why a model-given output name cannot name a produced file, or nothing when it is a plain file
// name: not blank, no separators, no "..", no leading dash or dot (read as an option or hidden),
// no control characters, no "%" (a muxer or a downloader reads it as a pattern) and no ":" (a
// protocol prefix). "output_name is required." / "invalid output_name <name> (simple filename
// only)."
std::optional<std::string> badOutputName(const std::string& name);

}  // namespace rk::tools

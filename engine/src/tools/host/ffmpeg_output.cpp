/*
 * Produces files through one chain: the upload variant adds options and calls the plain ffmpeg
 * variant, which hands produceFile a callback that runs the program. produceFile picks the
 * temporary path, and settleOutput alone decides whether the run counts as a success. The two name
 * helpers stand apart from that chain and touch no files.
 */
#include "tools/host/ffmpeg_output.h"

#include <algorithm>
#include <filesystem>

#include "lib/atomic_write.h"
#include "lib/text.h"
#include "store/paths.h"

namespace rk::tools {

namespace fs = std::filesystem;

std::string uniqueName(const std::string& stem) {
  return stem + "-" + randomTempSuffix();
}

std::optional<std::string> badOutputName(const std::string& name) {
  // Blank names leave here, so name[0] below always reads a real character.
  if (trimAsciiSpace(name).empty()) return "output_name is required.";
  const bool bad = name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
                   name.find("..") != std::string::npos || name[0] == '-' || name[0] == '.' ||
                   name.find('%') != std::string::npos || name.find(':') != std::string::npos ||
                   std::any_of(name.begin(), name.end(),
                               [](char c) { return static_cast<unsigned char>(c) < 0x20; });
  if (bad) return "invalid output_name " + name + " (simple filename only).";
  return std::nullopt;
}

CommandResult produceFile(const ProjectStoreAccess& store, const std::string& dest,
                          const std::function<CommandResult(const std::string& tmp)>& produce) {
  try {
    store.prepareFolder(parentPath(dest));
  } catch (const std::exception& e) {
    return CommandResult{-1, "", e.what()};
  }
  std::error_code ec;
  const std::string tmp = textTempPath(dest, randomTempSuffix());
  CommandResult r;
  try {
    r = produce(tmp);
  } catch (...) {
    // A throw skips settleOutput, so the temporary file is removed here; the error-code overload
    // keeps a failed removal from replacing the exception being rethrown.
    fs::remove(tmp, ec);
    throw;
  }
  return settleOutput(std::move(r), tmp, dest);
}

CommandResult ffmpegToFile(const ProjectStoreAccess& store, CommandRunner& runner,
                           AbortSignal* signal, std::vector<std::string> args,
                           const std::string& dest) {
  return produceFile(store, dest, [&](const std::string& tmp) {
    std::vector<std::string> full = {"-y", "-hide_banner", "-loglevel", "error"};
    full.insert(full.end(), args.begin(), args.end());
    // ffmpeg applies options to the output named after them, so the path goes last and args must
    // not name an output.
    full.push_back(tmp);
    return runner.run("ffmpeg", full, RunOptions{signal, std::nullopt, {}});
  });
}

CommandResult ffmpegToUploadFile(const ProjectStoreAccess& store, CommandRunner& runner,
                                 AbortSignal* signal, std::vector<std::string> args,
                                 const std::string& dest) {
  args.insert(args.end(), {"-map_metadata", "-1", "-map_chapters", "-1"});
  return ffmpegToFile(store, runner, signal, std::move(args), dest);
}

CommandResult settleOutput(CommandResult r, const std::string& tmp, const std::string& dest) {
  std::error_code ec;
  if (r.code == 0 && fs::is_regular_file(tmp, ec) && fs::file_size(tmp, ec) > 0) {
    fs::rename(tmp, dest, ec);
    if (!ec) return r;
    r.stderr = "rename failed: " + ec.message();
  }
  // An exit code of 0 with an empty file or a failed rename becomes -1, while a program's own
  // code, say 1, is kept.
  if (r.code == 0) r.code = -1;
  fs::remove(tmp, ec);
  return r;
}

}  // namespace rk::tools

#include "tools/host/ffmpeg_output.h"

#include <filesystem>

#include "lib/atomic_write.h"

namespace rk::tools {

namespace fs = std::filesystem;

std::string uniqueName(const std::string& stem) {
  return stem + "-" + randomTempSuffix();
}

CommandResult produceFile(const std::string& dest,
                          const std::function<CommandResult(const std::string& tmp)>& produce) {
  std::error_code ec;
  fs::create_directories(fs::path(dest).parent_path(), ec);
  const std::string tmp = textTempPath(dest, randomTempSuffix());
  CommandResult r;
  try {
    r = produce(tmp);
  } catch (...) {
    fs::remove(tmp, ec);
    throw;
  }
  return settleOutput(std::move(r), tmp, dest);
}

CommandResult ffmpegToFile(CommandRunner& runner, AbortSignal* signal,
                           std::vector<std::string> args, const std::string& dest) {
  return produceFile(dest, [&](const std::string& tmp) {
    std::vector<std::string> full = {"-y", "-hide_banner", "-loglevel", "error"};
    full.insert(full.end(), args.begin(), args.end());
    full.push_back(tmp);
    return runner.run("ffmpeg", full, RunOptions{signal, std::nullopt, {}});
  });
}

CommandResult settleOutput(CommandResult r, const std::string& tmp, const std::string& dest) {
  std::error_code ec;
  if (r.code == 0 && fs::is_regular_file(tmp, ec) && fs::file_size(tmp, ec) > 0) {
    fs::rename(tmp, dest, ec);
    if (!ec) return r;
    r.stderr = "rename failed: " + ec.message();
  }
  if (r.code == 0) r.code = -1;
  fs::remove(tmp, ec);
  return r;
}

}  // namespace rk::tools

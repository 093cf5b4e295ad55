#include "preview/conform.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "media/probe.h"

namespace rk::preview {

namespace fs = std::filesystem;

namespace {

std::string fixed3(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3f", v);
  return buf;
}

}  // namespace

std::string conformRel(const std::string& absPath, double startSec, double lengthSec) {
  const std::string key = media::shortHash(absPath + "|" + fixed3(startSec) + "|" +
                                           fixed3(lengthSec) + "|r" + std::to_string(kConformRev));
  return "internals/cache/preview/audio_" + key + ".wav";
}

std::vector<std::string> conformArgs(const std::string& absPath, double startSec, double lengthSec,
                                     const std::string& outPath) {
  // "-f wav" because the temporary name does not end in .wav.
  return {"-y",        "-hide_banner",
          "-loglevel", "error",
          "-ss",       fixed3(startSec),
          "-t",        fixed3(lengthSec),
          "-i",        absPath,
          "-vn",       "-ac",
          "2",         "-ar",
          "48000",     "-c:a",
          "pcm_s16le", "-f",
          "wav",       outPath};
}

AudioConformer::AudioConformer(Runner runner, int maxRuns)
    : runner_(std::move(runner)), maxRuns_(maxRuns < 1 ? 1 : maxRuns) {}

int AudioConformer::runsStarted() const {
  std::lock_guard lock(mutex_);
  return runsStarted_;
}

std::optional<std::string> AudioConformer::conform(const std::string& projectDir,
                                                   const std::string& absPath, double startSec,
                                                   double endSec) {
  const double start = startSec > 0 ? startSec : 0;
  const double length = endSec - start;
  if (!(length > 0) || absPath.empty()) return std::nullopt;
  const std::string outPath = (fs::path(projectDir) / conformRel(absPath, start, length)).string();

  std::shared_future<std::optional<std::string>> shared;
  std::promise<std::optional<std::string>> promise;
  bool owner = false;
  {
    std::lock_guard lock(mutex_);
    std::error_code ec;
    if (fs::is_regular_file(outPath, ec)) return outPath;
    auto it = inFlight_.find(outPath);
    if (it != inFlight_.end()) {
      shared = it->second;
    } else {
      shared = promise.get_future().share();
      inFlight_.emplace(outPath, shared);
      owner = true;
    }
  }
  if (!owner) return shared.get();

  std::optional<std::string> result;
  try {
    result = produce(outPath, conformArgs(absPath, start, length, outPath + ".part"));
  } catch (...) {
    result = std::nullopt;
  }
  {
    std::lock_guard lock(mutex_);
    inFlight_.erase(outPath);
  }
  promise.set_value(result);
  return result;
}

std::optional<std::string> AudioConformer::produce(const std::string& outPath,
                                                   const std::vector<std::string>& args) {
  std::error_code ec;
  fs::create_directories(fs::path(outPath).parent_path(), ec);
  const std::string part = outPath + ".part";
  {
    std::unique_lock lock(mutex_);
    slotFreed_.wait(lock, [this] { return active_ < maxRuns_; });
    ++active_;
    ++runsStarted_;
  }
  int code = -1;
  try {
    code = runner_(args);
  } catch (...) {
    code = -1;
  }
  {
    std::lock_guard lock(mutex_);
    --active_;
  }
  slotFreed_.notify_one();
  if (code != 0 || !fs::is_regular_file(part, ec) || fs::file_size(part, ec) == 0) {
    fs::remove(part, ec);
    return std::nullopt;
  }
  fs::rename(part, outPath, ec);
  if (ec) {
    fs::remove(part, ec);
    return std::nullopt;
  }
  return outPath;
}

}  // namespace rk::preview

/*
 * Finds or makes the sound file of a window and answers its path. A request is served by a
 * finished file, else by waiting on the run already under way for the same path, else by a new run
 * on the conformer's pool. The pool thread never touches the table of runs; only the code around
 * the suspensions does.
 */
#include "preview/conform.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "media/probe.h"
#include "store/paths.h"

namespace rk::preview {

namespace fs = std::filesystem;

namespace {

// Rounds to milliseconds: 1.2341 and 1.23449 both give "1.234" and so name the same window.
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

std::vector<std::string> conformArgs(const std::string& absPath,
                                     const std::optional<render::SourceReading>& reading,
                                     double startSec, double lengthSec,
                                     const std::string& outPath) {
  return render::soundToWavArgs(
      absPath, render::planSoundRead(reading, startSec, startSec + lengthSec), 48000, 2, outPath);
}

AudioConformer::AudioConformer(Runner runner, int maxRuns)
    : runner_(std::move(runner)), runs_(static_cast<std::size_t>(maxRuns < 1 ? 1 : maxRuns)) {}

Task<std::optional<std::string>> AudioConformer::conform(
    ProjectStoreAccess store, std::string absPath, std::optional<render::SourceReading> reading,
    double startSec, double endSec) {
  const double start = startSec > 0 ? startSec : 0;
  const double length = endSec - start;
  // Length counts from the clamped start, so -2 to 3 becomes 0 to 3. The negated test also turns
  // away a NaN length.
  if (!(length > 0) || absPath.empty()) co_return std::nullopt;
  const std::string outPath =
      (fs::path(store.projectDir()) / conformRel(absPath, start, length)).string();

  std::error_code ec;
  if (fs::is_regular_file(outPath, ec)) co_return outPath;
  // No suspension lies between this lookup and the emplace below, so two calls cannot both start a
  // run for one path.
  if (auto it = inFlight_.find(outPath); it != inFlight_.end()) {
    auto shared = it->second.wait();
    co_return co_await std::move(shared);
  }
  project::Promise<std::optional<std::string>> promise;
  inFlight_.emplace(outPath, promise.future());
  auto run = runs_.offload(
      [this, store, outPath, absPath, reading, start, length]() -> std::optional<std::string> {
        // An exception must end as an empty result here: thrown further, it would skip the erase
        // and resolve below and leave waiters hanging.
        try {
          return produce(store, outPath,
                         conformArgs(absPath, reading, start, length, outPath + ".part"));
        } catch (...) {
          return std::nullopt;
        }
      });
  std::optional<std::string> result = co_await std::move(run);
  // Failures are not remembered: with the entry gone, a later request tries again.
  inFlight_.erase(outPath);
  promise.resolve(result);
  co_return result;
}

std::optional<std::string> AudioConformer::produce(const ProjectStoreAccess& store,
                                                   const std::string& outPath,
                                                   const std::vector<std::string>& args) {
  store.prepareFolder(parentPath(outPath));
  std::error_code ec;
  // Must match the output name conform() puts in the arguments.
  const std::string part = outPath + ".part";
  ++runsStarted_;
  int code = -1;
  try {
    code = runner_(args);
  } catch (...) {
    code = -1;
  }
  if (code != 0 || !fs::is_regular_file(part, ec) || fs::file_size(part, ec) == 0) {
    fs::remove(part, ec);
    return std::nullopt;
  }
  if (!store.commitMadeFile(part, outPath)) return std::nullopt;
  return outPath;
}

}  // namespace rk::preview

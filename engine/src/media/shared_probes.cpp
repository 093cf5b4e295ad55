/*
 * Puts one process-wide SourceProbes behind free functions that each take the caller's own runner.
 * The cache is built once around a runner that only forwards, and a RunnerScope sets the thread's
 * forwarding target for the length of a call. Answers are thus shared between threads while each
 * ffprobe runs through the runner of the caller that needed it.
 */
#include "media/shared_probes.h"

namespace rk::media {

namespace {

// The cache runs ffprobe through the runner of the caller that asks, handed over per thread:
// the probes block on that thread for the whole call.
thread_local CommandRunner* currentRunner = nullptr;

// With no runner set, the result has code -1, which the cache treats as a failed probe and does
// not keep as streams.
struct DelegatingRunner : CommandRunner {
  CommandResult run(const std::string& program, const std::vector<std::string>& args,
                    const RunOptions& options) override {
    if (!currentRunner) return CommandResult{-1, "", "command failed to run: no runner"};
    return currentRunner->run(program, args, options);
  }
};

SourceProbes& sharedProbes() {
  // Declared before the cache because the cache holds a reference to it: statics are destroyed in
  // reverse order, so the runner outlives its user.
  static DelegatingRunner delegating;
  static SourceProbes probes(delegating);
  return probes;
}

// Restores the earlier runner instead of clearing it, so a nested call on the same thread leaves
// the outer one's target in place. The destructor also runs when a probe throws, so no pointer to
// a finished caller's runner stays behind.
struct RunnerScope {
  CommandRunner* previous;
  explicit RunnerScope(CommandRunner& runner) : previous(currentRunner) { currentRunner = &runner; }
  ~RunnerScope() { currentRunner = previous; }
  RunnerScope(const RunnerScope&) = delete;
  RunnerScope& operator=(const RunnerScope&) = delete;
};

}  // namespace

bool sharedHasAudio(CommandRunner& runner, const std::string& path) {
  RunnerScope scope(runner);
  return sharedProbes().hasAudio(path);
}

bool sharedHasVideo(CommandRunner& runner, const std::string& path) {
  RunnerScope scope(runner);
  return sharedProbes().hasVideo(path);
}

double sharedDurationSeconds(CommandRunner& runner, const std::string& path) {
  RunnerScope scope(runner);
  return sharedProbes().durationSeconds(path);
}

std::optional<PixelSize> sharedPixelSize(CommandRunner& runner, const std::string& path) {
  RunnerScope scope(runner);
  return sharedProbes().pixelSize(path);
}

// One answer of the shared cache, run through `runner`; nothing where the probe throws.
template <typename Answer>
std::optional<Answer> askQuietly(CommandRunner& runner, const std::string& path,
                                 std::optional<Answer> (SourceProbes::*ask)(const std::string&,
                                                                            const RunOptions&)) {
  RunnerScope scope(runner);
  // Catches whatever the probe or the runner throws, so the caller cannot tell a failure from a
  // source that lacks the answer.
  try {
    return (sharedProbes().*ask)(path, {});
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<Json> sharedVideoRecord(CommandRunner& runner, const std::string& path) {
  return askQuietly(runner, path, &SourceProbes::videoRecord);
}

std::optional<Json> sharedTiming(CommandRunner& runner, const std::string& path) {
  return askQuietly(runner, path, &SourceProbes::timing);
}

std::optional<int> sharedSoundRate(CommandRunner& runner, const std::string& path) {
  return askQuietly(runner, path, &SourceProbes::soundRate);
}

std::uint64_t sharedProbeRuns() {
  return sharedProbes().runs();
}

}  // namespace rk::media

// Conformed audio windows for the preview: the span a clip plays, cut out of its source by ffmpeg
// into a small 48 kHz stereo 16-bit WAV in the project's cache, so the page never fetches or
// decodes a whole recording.
//
// A window is written to a temporary name and renamed into place, so a reader never sees half a
// file; concurrent requests for the same window share one ffmpeg run; at most `maxRuns` ffmpeg
// runs are under way at once, on the conformer's own threads, and the rest wait in its queue. No
// request ever parks a thread of the engine's shared worker pool: a page that asks for many windows
// at once must not starve the probes, saves and opens queued behind them.
#pragma once
#include <atomic>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "lib/runtime.h"
#include "project/future.h"
#include "render/source_read.h"
#include "store/store.h"

namespace rk::preview {

// The read's recipe: a new one makes every window again (3: a window holds sound, silence where the
// source has none, for all of its length).
inline constexpr int kConformRev = 3;
inline constexpr int kMaxConformRuns = 3;

// "internals/cache/preview/audio_<key>.wav", key = short hash of
// "<abs path>|<start, 3 decimals>|<length, 3 decimals>|r<rev>".
std::string conformRel(const std::string& absPath, double startSec, double lengthSec);

// The ffmpeg arguments that cut [start, start + length) of the source, in source seconds on its
// picture's clock (`reading`, nothing for a sound file), into outPath, as the export reads a
// clip's sound (render::planSoundRead). The seek comes before the input, so the cost is the
// window, not the offset into a long recording.
std::vector<std::string> conformArgs(const std::string& absPath,
                                     const std::optional<render::SourceReading>& reading,
                                     double startSec, double lengthSec, const std::string& outPath);

class AudioConformer {
 public:
  // Runs one ffmpeg invocation to its end and answers its exit code.
  using Runner = std::function<int(const std::vector<std::string>& args)>;
  explicit AudioConformer(Runner runner, int maxRuns = kMaxConformRuns);

  // The absolute path of the window's WAV in the store's project, or nothing when the window has
  // no audio: an empty window, a source without sound, a failed run, a project folder that is
  // gone (never re-created for a window). Every call for one conformer is made from the same
  // executor (the editor thread), which owns the table of runs in flight.
  Task<std::optional<std::string>> conform(ProjectStoreAccess store, std::string absPath,
                                           std::optional<render::SourceReading> reading,
                                           double startSec, double endSec);

  int runsStarted() const { return runsStarted_.load(); }

 private:
  std::optional<std::string> produce(const ProjectStoreAccess& store, const std::string& outPath,
                                     const std::vector<std::string>& args);

  Runner runner_;
  WorkerPool runs_;
  std::atomic<int> runsStarted_{0};
  std::map<std::string, project::Future<std::optional<std::string>>> inFlight_;
};

}  // namespace rk::preview

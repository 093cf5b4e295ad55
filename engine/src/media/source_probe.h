// The small source probes that edits need (has audio, has video, duration, pixel size, and the
// video stream's record and timing, whose coding and clock the render reads), with a cache per
// source path. The
// streams, the duration and the record come from one ffprobe run per version of a file: the probes
// of placing a clip answer the render's own question about it. Every cached answer is stamped with
// the file's size and modification time: a linked file replaced in place (re-exported under the
// same name, say) is probed again instead of answering the old file's streams or length.
//
// Thread-safe; the probes block, so call them on the worker pool.
#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "lib/errors.h"
#include "lib/json.h"
#include "system/command.h"

namespace rk::media {

// A probe that ran and failed: "couldn't probe '<source>' for <what> (ffprobe: <detail>)".
class SourceProbeError : public TavroError {
 public:
  explicit SourceProbeError(const std::string& message)
      : TavroError("source_probe", message, true) {}
};

// A video's shown size (shownSizeOf): sample aspect and quarter turns applied.
struct PixelSize {
  double width = 0;
  double height = 0;
};

// Size and modification time (nanoseconds) of a file; nothing when it cannot be read.
struct FileStamp {
  std::uint64_t size = 0;
  std::int64_t mtimeNs = 0;
  bool operator==(const FileStamp&) const = default;
};
std::optional<FileStamp> stampOf(const std::string& path);

class SourceProbes {
 public:
  explicit SourceProbes(CommandRunner& runner) : runner_(runner) {}

  // Whether the source has an audio (a video) stream. A probe that fails, or that cannot start
  // because ffprobe is missing, throws a SourceProbeError naming the file.
  bool hasAudio(const std::string& path, const RunOptions& options = {});
  bool hasVideo(const std::string& path, const RunOptions& options = {});
  // Seconds; 0 for a source without a duration (a still). Fails as the stream probes do.
  double durationSeconds(const std::string& path, const RunOptions& options = {});
  // The first video stream's shown size, or nothing; never throws (failures are cached as
  // nothing).
  std::optional<PixelSize> pixelSize(const std::string& path, const RunOptions& options = {});

  // The probe record's `video` part (as probePath gives it), or nothing for a source without a
  // video stream or a probe that failed; never throws (a failure is asked again next time).
  std::optional<Json> videoRecord(const std::string& path, const RunOptions& options = {});

  // How the file is timed (timingRecord), from the same probe; nothing for a source without a
  // video stream or a probe that failed; never throws.
  std::optional<Json> timing(const std::string& path, const RunOptions& options = {});

  // The first sound stream's sample rate; nothing for a source without sound, one whose rate the
  // probe does not state, or a probe that failed; never throws.
  std::optional<int> soundRate(const std::string& path, const RunOptions& options = {});

  // The duration in frames at the project's rate, round(seconds x fps); nothing when unknown.
  std::optional<long long> durationFrames(const std::string& path, double fps,
                                          const RunOptions& options = {});

  // How many ffprobe runs this cache made (for tests of the stamp).
  std::uint64_t runs() const;

 private:
  // What one full probe of a file says.
  struct Streams {
    bool audio = false, video = false;
    int soundRate = 0;  // 0 when unknown
    double duration = 0;
    Json videoRecord;  // null without a video stream
    Json timing;       // timingRecord
  };
  struct Entry {
    FileStamp stamp;
    std::optional<Streams> streams;
    std::optional<std::optional<PixelSize>> pixels;
  };
  // The entry for the path, emptied when the file's stamp moved since it was filled.
  Entry& entryFor(const std::string& path, const std::optional<FileStamp>& stamp);
  // The file's streams, probed once per version; a probe that ran and failed answers the result
  // it failed with, and is not kept.
  std::variant<Streams, CommandResult> streamsOf(const std::string& path,
                                                 const RunOptions& options);
  bool streamProbe(const std::string& path, char type, const RunOptions& options);
  CommandResult run(std::vector<std::string> args, const RunOptions& options);

  CommandRunner& runner_;
  mutable std::mutex mu_;
  std::map<std::string, Entry> entries_;
  std::uint64_t runs_ = 0;
};

}  // namespace rk::media

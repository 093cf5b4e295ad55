/*
 * Answers questions about a source from one ffprobe run whose parsed result is cached under the
 * file's stamp. The public questions go through streamsOf, which returns either the streams or the
 * failed command, and each decides whether a failure becomes an exception or an empty answer. The
 * mutex guards the entries and the run counter, and is released while ffprobe runs.
 */
#include "media/source_probe.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>

#include "lib/text.h"
#include "media/probe.h"

namespace rk::media {

namespace {

// Takes the first text that is not blank: the error output, then the standard output, then the
// exit code, as in "exit 1". The cut at 160 bytes keeps the exception message short.
std::string failureDetail(const CommandResult& r) {
  std::string detail = stderrExcerpt(r.stderr);
  if (trimAsciiSpace(detail).empty()) detail = std::string(trimAsciiSpace(r.stdout));
  if (detail.empty()) detail = "exit " + std::to_string(r.code);
  if (detail.size() > 160) detail.resize(160);
  return detail;
}

}  // namespace

std::optional<FileStamp> stampOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  // Widened to 64 bits before the multiplication, so seconds and nanoseconds fit in one number: 2
  // s and 5 ns give 2000000005.
  return FileStamp{
      static_cast<std::uint64_t>(st.st_size),
      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// Call with mu_ held, and use the reference only while it is held, since another thread may empty
// the entry afterwards. A file without a stamp gets its entry emptied, because nothing could show
// that old answers still apply.
SourceProbes::Entry& SourceProbes::entryFor(const std::string& path,
                                            const std::optional<FileStamp>& stamp) {
  auto& entry = entries_[path];
  if (!stamp || !(entry.stamp == *stamp)) {
    entry = Entry{};
    if (stamp) entry.stamp = *stamp;
  }
  return entry;
}

CommandResult SourceProbes::run(std::vector<std::string> args, const RunOptions& options) {
  {
    // Locked for the counter only: holding the mutex through the run would make every other caller
    // wait for this ffprobe.
    std::lock_guard lock(mu_);
    ++runs_;
  }
  return runner_.run("ffprobe", args, options);
}

std::variant<SourceProbes::Streams, CommandResult> SourceProbes::streamsOf(
    const std::string& path, const RunOptions& options) {
  // Taken before the probe on purpose. If the file is replaced while ffprobe runs, the answer is
  // filed under the old stamp, and the next call sees a different one and probes again.
  const auto stamp = stampOf(path);
  {
    std::lock_guard lock(mu_);
    auto& e = entryFor(path, stamp);
    if (stamp && e.streams) return *e.streams;
  }
  // The whole record at once: asking for one stream type, then the other, then the duration cost
  // a run each, and the render asked once more for the video's coding.
  auto r =
      run({"-v", "error", "-print_format", "json", "-show_format", "-show_streams", path}, options);
  // Returns before anything is stored, so a failed or cancelled run is tried again on the next
  // question.
  if (r.code != 0) return r;
  Streams found;
  const Json record = parseProbe(path, r.stdout);
  // Output that parses as not ok after exit code 0 leaves the defaults: no audio, no video,
  // duration 0. Those are cached like any other answer.
  if (record.value("ok", false)) {
    found.audio = record.value("has_audio", false);
    found.soundRate = soundRateOf(record).value_or(0);
    const Json video = record.value("video", Json());
    found.video = video.is_object();
    if (found.video) found.videoRecord = video;
    found.timing = timingRecord(r.stdout);
    const auto seconds = numOrNull(record.value("duration_s", Json()));
    if (seconds && std::isfinite(*seconds)) found.duration = *seconds;
  }
  if (stamp) {
    std::lock_guard lock(mu_);
    // The entry is looked up anew, because the lock was released during the run and another caller
    // may have reset it.
    entryFor(path, stamp).streams = found;
  }
  return found;
}

bool SourceProbes::streamProbe(const std::string& path, char type, const RunOptions& options) {
  const auto streams = streamsOf(path, options);
  // A probe that could not even start (ffprobe missing) fails like any other: guessing streams
  // would place a linked sound clip for a silent file.
  if (const auto* failed = std::get_if<CommandResult>(&streams)) {
    throw SourceProbeError("couldn't probe '" + path + "' for " +
                           (type == 'a' ? "audio" : "video") +
                           " streams (ffprobe: " + failureDetail(*failed) + ")");
  }
  const auto& found = std::get<Streams>(streams);
  return type == 'a' ? found.audio : found.video;
}

bool SourceProbes::hasAudio(const std::string& path, const RunOptions& options) {
  return streamProbe(path, 'a', options);
}

bool SourceProbes::hasVideo(const std::string& path, const RunOptions& options) {
  return streamProbe(path, 'v', options);
}

double SourceProbes::durationSeconds(const std::string& path, const RunOptions& options) {
  const auto streams = streamsOf(path, options);
  if (const auto* failed = std::get_if<CommandResult>(&streams)) {
    throw SourceProbeError("couldn't probe '" + path +
                           "' for duration (ffprobe: " + failureDetail(*failed) + ")");
  }
  return std::get<Streams>(streams).duration;
}

std::optional<Json> SourceProbes::videoRecord(const std::string& path, const RunOptions& options) {
  const auto streams = streamsOf(path, options);
  const auto* found = std::get_if<Streams>(&streams);
  if (!found || !found->video) return std::nullopt;
  return found->videoRecord;
}

std::optional<Json> SourceProbes::timing(const std::string& path, const RunOptions& options) {
  const auto streams = streamsOf(path, options);
  const auto* found = std::get_if<Streams>(&streams);
  if (!found || !found->video) return std::nullopt;
  return found->timing;
}

std::optional<int> SourceProbes::soundRate(const std::string& path, const RunOptions& options) {
  const auto streams = streamsOf(path, options);
  const auto* found = std::get_if<Streams>(&streams);
  // 0 stands for an unknown rate inside Streams and must not leave as a real one.
  if (!found || found->soundRate <= 0) return std::nullopt;
  return found->soundRate;
}

std::optional<PixelSize> SourceProbes::pixelSize(const std::string& path,
                                                 const RunOptions& options) {
  const auto stamp = stampOf(path);
  {
    std::lock_guard lock(mu_);
    auto& e = entryFor(path, stamp);
    // The outer optional says whether the size was asked before, the inner one whether there was a
    // size. A cached "no size" is therefore returned here without another probe.
    if (stamp && e.pixels) return *e.pixels;
  }
  // The record's size is the shown one: sample aspect and rotation applied.
  std::optional<PixelSize> size;
  // mu_ must be free here, since videoRecord locks it again and the mutex is not recursive.
  if (const auto video = videoRecord(path, options)) {
    const auto w = numOrNull(video->value("width", Json()));
    const auto h = numOrNull(video->value("height", Json()));
    // ffprobe exits 0 on an undecodable file and gives 0 and 0.
    if (w && h && *w > 0 && *h > 0) size = PixelSize{*w, *h};
  }
  if (stamp) {
    std::lock_guard lock(mu_);
    // Stored even when empty, so after a failed probe this answer stays empty until the file's
    // stamp changes, though the other questions probe again.
    entryFor(path, stamp).pixels = size;
  }
  return size;
}

std::optional<long long> SourceProbes::durationFrames(const std::string& path, double fps,
                                                      const RunOptions& options) {
  // The qualifier picks the free function, which the member of the same name would otherwise hide.
  // 2.5 s at 30 fps is 75 frames; a still's 0 s gives nothing, while a failed probe throws from
  // durationSeconds.
  const long long frames = media::durationFrames(durationSeconds(path, options), fps);
  if (frames <= 0) return std::nullopt;
  return frames;
}

std::uint64_t SourceProbes::runs() const {
  std::lock_guard lock(mu_);
  return runs_;
}

}  // namespace rk::media

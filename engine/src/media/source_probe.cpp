#include "media/source_probe.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>

#include "lib/text.h"
#include "media/probe.h"

namespace rk::media {

namespace {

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
  return FileStamp{
      static_cast<std::uint64_t>(st.st_size),
      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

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
    std::lock_guard lock(mu_);
    ++runs_;
  }
  return runner_.run("ffprobe", args, options);
}

bool SourceProbes::streamProbe(const std::string& path, char type, const RunOptions& options) {
  const auto stamp = stampOf(path);
  {
    std::lock_guard lock(mu_);
    auto& e = entryFor(path, stamp);
    auto& slot = type == 'a' ? e.audio : e.video;
    if (stamp && slot) return *slot;
  }
  const auto r = run({"-v", "error", "-select_streams", std::string(1, type), "-show_entries",
                      "stream=index", "-of", "csv=p=0", path},
                     options);
  // A probe that could not even start (ffprobe missing) fails like any other: guessing streams
  // would place a linked sound clip for a silent file.
  if (r.code != 0) {
    throw SourceProbeError("couldn't probe '" + path + "' for " +
                           (type == 'a' ? "audio" : "video") +
                           " streams (ffprobe: " + failureDetail(r) + ")");
  }
  const bool found = !trimAsciiSpace(r.stdout).empty();
  if (stamp) {
    std::lock_guard lock(mu_);
    auto& e = entryFor(path, stamp);
    (type == 'a' ? e.audio : e.video) = found;
  }
  return found;
}

bool SourceProbes::hasAudio(const std::string& path, const RunOptions& options) {
  return streamProbe(path, 'a', options);
}

bool SourceProbes::hasVideo(const std::string& path, const RunOptions& options) {
  return streamProbe(path, 'v', options);
}

double SourceProbes::durationSeconds(const std::string& path, const RunOptions& options) {
  const auto stamp = stampOf(path);
  {
    std::lock_guard lock(mu_);
    auto& e = entryFor(path, stamp);
    if (stamp && e.duration) return *e.duration;
  }
  const auto r =
      run({"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path}, options);
  if (r.code != 0) {
    throw SourceProbeError("couldn't probe '" + path +
                           "' for duration (ffprobe: " + failureDetail(r) + ")");
  }
  double seconds = 0;
  if (auto v = numOrNull(Json(std::string(trimAsciiSpace(r.stdout))))) seconds = *v;
  if (!std::isfinite(seconds)) seconds = 0;
  if (stamp) {
    std::lock_guard lock(mu_);
    entryFor(path, stamp).duration = seconds;
  }
  return seconds;
}

std::optional<PixelSize> SourceProbes::pixelSize(const std::string& path,
                                                 const RunOptions& options) {
  const auto stamp = stampOf(path);
  {
    std::lock_guard lock(mu_);
    auto& e = entryFor(path, stamp);
    if (stamp && e.pixels) return *e.pixels;
  }
  std::optional<PixelSize> size;
  // The whole stream record: the shown size needs its sample aspect and its rotation, which
  // ffprobe gives as side data or as a tag.
  const auto r =
      run({"-v", "error", "-select_streams", "v:0", "-show_streams", "-of", "json", path}, options);
  if (r.code == 0) {
    const Json parsed = Json::parse(r.stdout, nullptr, false);
    const auto streams = parsed.is_object() ? parsed.find("streams") : parsed.end();
    if (streams != parsed.end() && streams->is_array() && !streams->empty()) {
      const ShownSize shown = shownSizeOf((*streams)[0]);
      // ffprobe exits 0 on an undecodable file and gives 0 and 0.
      if (shown.width && shown.height && *shown.width > 0 && *shown.height > 0)
        size = PixelSize{*shown.width, *shown.height};
    }
  }
  if (stamp) {
    std::lock_guard lock(mu_);
    entryFor(path, stamp).pixels = size;
  }
  return size;
}

std::optional<long long> SourceProbes::durationFrames(const std::string& path, double fps,
                                                      const RunOptions& options) {
  const long long frames = media::durationFrames(durationSeconds(path, options), fps);
  if (frames <= 0) return std::nullopt;
  return frames;
}

std::uint64_t SourceProbes::runs() const {
  std::lock_guard lock(mu_);
  return runs_;
}

}  // namespace rk::media

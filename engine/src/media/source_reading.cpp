/*
 * Joins the shared timing probe, the key-frame and packet reads, and the render's planning
 * functions into one read plan per request. Callers speak in source seconds, which start at the
 * first picture, while the file reads use the stream's own clock, so times are shifted on the way
 * in and back on the way out. The file is read beyond the probe only where the plan depends on it.
 */
#include "media/source_reading.h"

#include "media/key_frames.h"
#include "media/picture_order.h"
#include "media/shared_probes.h"

namespace rk::media {

namespace {

// A source time on the stream's own clock.
double streamSec(const render::SourceReading& r, double sourceSec) {
  // With videoStartUs at 1400000, source second 2 is stream second 3.4.
  return sourceSec + r.videoStartUs / 1e6;
}

std::optional<double> toSourceSec(const render::SourceReading& r, std::optional<double> streamKey) {
  if (!streamKey) return std::nullopt;
  // The inverse shift: streamSec of 0 is the stream's start, so a key frame at stream second 3.4
  // with a start of 1.4 is at source second 2.
  return *streamKey - streamSec(r, 0);
}

}  // namespace

std::optional<double> sourceKeyFrameBefore(CommandRunner& runner, const std::string& path,
                                           const render::SourceReading& reading, double sourceSec) {
  return toSourceSec(reading, keyFrameBefore(runner, path, streamSec(reading, sourceSec)));
}

std::optional<double> knownSourceKeyFrameBefore(const std::string& path,
                                                const render::SourceReading& reading,
                                                double sourceSec) {
  return toSourceSec(reading, knownKeyFrameBefore(path, streamSec(reading, sourceSec)));
}

std::optional<render::SourceReading> sourceReading(CommandRunner& runner, const std::string& path) {
  const auto timing = sharedTiming(runner, path);
  return timing ? render::sourceReadingOf(*timing) : std::nullopt;
}

std::optional<render::CopyRead> sourceCopyRead(CommandRunner& runner, const std::string& path,
                                               double startSec, double endSec) {
  const auto reading = sourceReading(runner, path);
  // Without reordering, or where seeks do not land on key frames, packet times would not be used,
  // so the plan is made without reading them.
  if (!reading || reading->reorder <= 0 || !render::seeksToKeyFrames(*reading))
    return render::planCopyRead(reading, startSec, endSec);
  // The packets from the key frame the copy's read lands on to a second past the end: more than
  // any stream's reordering reaches.
  const render::CopySeek seek = render::planCopySeek(reading, startSec);
  // A tick of 0 means the stream's time base is unknown; the check also avoids dividing by zero.
  const double tick =
      reading->tickNum > 0 && reading->tickDen > 0
          ? static_cast<double>(reading->tickNum) / static_cast<double>(reading->tickDen)
          : 0;
  const auto shown =
      shownInDecodeOrder(runner, path, seek.landsBeforeSec, streamSec(*reading, endSec) + 1,
                         render::timedInDecodeOrder(*reading), tick);
  // Stays empty when the packets could not be read, which is different from a read that was
  // evaluated; the planner is handed that difference.
  std::optional<render::CopyPictures> pictures;
  if (shown) {
    std::vector<double> sourceTimes;
    // Packet times come on the stream's clock, while endSec is in source seconds, so they are
    // shifted before the two are compared.
    for (double t : *shown) sourceTimes.push_back(t - streamSec(*reading, 0));
    pictures = render::copyPictures(sourceTimes, endSec);
  }
  return render::planCopyRead(reading, startSec, endSec, pictures);
}

render::SoundRead sourceSoundRead(CommandRunner& runner, const std::string& path, double startSec,
                                  std::optional<double> endSec) {
  return render::planSoundRead(sourceReading(runner, path), startSec, endSec);
}

render::WindowRead sourceWindowRead(CommandRunner& runner, const std::string& path, double startSec,
                                    std::optional<double> endSec) {
  const auto reading = sourceReading(runner, path);
  // A first plan without a key frame, made to learn wantedSec, the time the read has to reach.
  // Only if that time needs a key frame is the file searched for one and the plan made again with
  // it, so other sources are spared the search.
  render::WindowRead read = render::planWindowRead(reading, startSec, endSec, std::nullopt);
  if (!reading || !render::needsKeyFrame(*reading, read.wantedSec)) return read;
  return render::planWindowRead(reading, startSec, endSec,
                                sourceKeyFrameBefore(runner, path, *reading, read.wantedSec));
}

}  // namespace rk::media

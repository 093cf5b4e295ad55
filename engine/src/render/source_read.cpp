#include "render/source_read.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "render/export_filters.h"
#include "render/json_read.h"
#include "render/layer_conform.h"

namespace rk::render {

namespace {

// "1/25" or "30000/1001" as two positive integers; nothing otherwise.
std::optional<std::pair<long long, long long>> ratio(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  const std::string& text = value.get_ref<const std::string&>();
  const auto slash = text.find('/');
  if (slash == std::string::npos) return std::nullopt;
  char* end = nullptr;
  const long long num = std::strtoll(text.c_str(), &end, 10);
  if (end != text.c_str() + slash) return std::nullopt;
  const long long den = std::strtoll(text.c_str() + slash + 1, &end, 10);
  if (*end != '\0' || num <= 0 || den <= 0) return std::nullopt;
  return std::make_pair(num, den);
}

// ffprobe's seconds ("1.480000") in whole microseconds.
std::optional<long long> micros(const Json& value) {
  if (!value.is_string() || value.get_ref<const std::string&>().empty()) return std::nullopt;
  char* end = nullptr;
  const std::string& text = value.get_ref<const std::string&>();
  const double seconds = std::strtod(text.c_str(), &end);
  if (*end != '\0' || !std::isfinite(seconds)) return std::nullopt;
  return std::llround(seconds * 1e6);
}

bool namesContainer(const std::string& names, const char* name) {
  for (std::size_t at = 0; at <= names.size();) {
    const auto comma = names.find(',', at);
    if (names.compare(at, comma == std::string::npos ? std::string::npos : comma - at, name) == 0)
      return true;
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return false;
}

// A clock time ("00:00:02.007000000": hours, minutes and seconds) in whole microseconds.
std::optional<long long> clockMicros(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  const std::string& text = value.get_ref<const std::string&>();
  char* end = nullptr;
  const long long hours = std::strtoll(text.c_str(), &end, 10);
  if (end == text.c_str() || *end != ':') return std::nullopt;
  const char* rest = end + 1;
  const long long minutes = std::strtoll(rest, &end, 10);
  if (end == rest || *end != ':') return std::nullopt;
  rest = end + 1;
  const double seconds = std::strtod(rest, &end);
  if (end == rest || *end != '\0' || !std::isfinite(seconds) || hours < 0 || minutes < 0 ||
      seconds < 0)
    return std::nullopt;
  return std::llround(((hours * 60 + minutes) * 60 + seconds) * 1e6);
}

double tickUs(const SourceReading& r) {
  return r.tickNum > 0 && r.tickDen > 0 ? 1e6 * static_cast<double>(r.tickNum) / r.tickDen : 0;
}

// Whether the source's frames go back on their rate's grid: a constant rate whose frame period is
// no whole number of the stream's ticks, so that its stamps were rounded.
bool onGrid(const SourceReading& r) {
  if (r.rateNum <= 0 || r.rateDen <= 0 || r.tickNum <= 0 || r.tickDen <= 0) return false;
  // period / tick = (rateDen / rateNum) / (tickNum / tickDen)
  return (r.rateDen * r.tickDen) % (r.rateNum * r.tickNum) != 0;
}

}  // namespace

std::optional<SourceReading> sourceReadingOf(const Json& timing) {
  const Json& video = at(timing, "video");
  if (!video.is_object()) return std::nullopt;
  SourceReading r;
  if (const std::string* names = textAt(timing, "format_name")) r.format = *names;
  if (const auto tick = ratio(at(video, "time_base"))) std::tie(r.tickNum, r.tickDen) = *tick;
  const auto videoStart = micros(at(video, "start_time"));
  const auto start = micros(at(timing, "start_time"));
  r.videoStartUs = videoStart.value_or(start.value_or(0));
  r.startUs = std::min(r.videoStartUs, start.value_or(r.videoStartUs));
  const auto rate = ratio(at(video, "r_frame_rate"));
  const auto average = ratio(at(video, "avg_frame_rate"));
  // Equal nominal and average rates: the frames keep to one rate (a variable rate averages off
  // its nominal one). Rates above 240 are time bases standing in for a rate.
  if (rate && average && rate->first * average->second == average->first * rate->second &&
      rate->first <= 240 * rate->second)
    std::tie(r.rateNum, r.rateDen) = *rate;
  r.reorder = static_cast<int>(std::max(0.0, numberAt(video, "has_b_frames").value_or(0)));
  // The stream's own length, or where a Matroska tag says its last frame ends less where its
  // first starts. Never the container's: its sound may outlast the picture.
  if (const auto length = micros(at(video, "duration")))
    r.pictureSec = *length / 1e6;
  else if (const auto end = clockMicros(at(at(video, "tags"), "DURATION")))
    r.pictureSec = (*end - r.videoStartUs) / 1e6;
  return r;
}

long long leadUs(const std::optional<SourceReading>& reading) {
  return reading ? std::max(0LL, reading->videoStartUs - reading->startUs) : 0;
}

// AVI stores no presentation times: frames are timed in decode order, one tick each.
bool timedInDecodeOrder(const SourceReading& r) {
  return namesContainer(r.format, "avi");
}

bool seeksToKeyFrames(const SourceReading& reading) {
  for (const char* name : {"mov", "mp4", "matroska", "webm", "avi"})
    if (namesContainer(reading.format, name)) return true;
  return false;
}

VideoRead planVideoRead(const std::optional<SourceReading>& reading, double windowSec,
                        double wantedSec, double endSec, std::optional<double> keyFrameSec) {
  const double lead = leadUs(reading) / 1e6;
  // Where the read starts, in source seconds; below 0 it starts at the beginning.
  double from = std::max(0.0, wantedSec);
  if (reading && !seeksToKeyFrames(*reading))
    from = keyFrameSec ? std::min(from, *keyFrameSec - KEY_FRAME_MARGIN_SEC) : -1;
  VideoRead v;
  if (from + lead >= FROM_START_BELOW_SEC)
    v.seekSec = std::floor((from + lead) * 1e6) / 1e6;  // whole microseconds, as written
  // Frames stamped in decode order come that much late, on the clock -to counts by too; and -to
  // becomes a length in the stream's ticks, rounded, so it reaches a tick further.
  const double tick = reading ? tickUs(*reading) : 0;
  const double late = reading && timedInDecodeOrder(*reading) ? reading->reorder * tick : 0;
  v.toSec = endSec + lead + (late + tick) / 1e6;
  if (reading) {
    v.zeroUs = -static_cast<double>(reading->videoStartUs) - late;
    if (onGrid(*reading)) {
      v.gridUs = 1e6 * static_cast<double>(reading->rateDen) / reading->rateNum;
      // Half a tick, and a microsecond for the stamp's own rounding to microseconds.
      v.gridReachUs = tick / 2 + 1;
    }
  }
  const double firstUs = v.seekSec ? (*v.seekSec - lead) * 1e6 : 0;
  v.earliestUs = std::llround(std::max(0.0, firstUs) - windowSec * 1e6);
  return v;
}

std::vector<std::string> readTiming(const VideoRead& read, double windowSec) {
  const long long window = std::llround(windowSec * 1e6);
  std::vector<std::string> out = {"settb=AVTB"};
  if (read.gridUs > 0) {
    // The frame's source time to the nearest point of the grid where it lies within reach of
    // one, then from the window's start.
    const std::string period = fixed(read.gridUs, 6);
    const std::string time =
        "(PTS" + std::string(read.zeroUs < 0 ? "" : "+") + fixed(read.zeroUs, 6) + ")";
    const std::string grid = "round(" + time + "/" + period + ")*" + period;
    // Quoted: the expression's commas would end the filter.
    out.push_back("setpts='round(if(lte(abs(" + time + "-" + grid + ")," +
                  fixed(read.gridReachUs, 6) + ")," + grid + "," + time + "))" +
                  signedTerm(-window) + "'");
    return out;
  }
  if (const long long shift = std::llround(read.zeroUs) - window; shift != 0)
    out.push_back("setpts=PTS" + signedTerm(shift));
  return out;
}

bool needsKeyFrame(const SourceReading& reading, double wantedSec) {
  return !seeksToKeyFrames(reading) && wantedSec + leadUs(reading) / 1e6 >= FROM_START_BELOW_SEC;
}

SoundRead planSoundRead(const std::optional<SourceReading>& reading, double startSec,
                        std::optional<double> endSec) {
  SoundRead s;
  // A window is as long as it was asked for: silence where the source has no sound in it (a sound
  // that starts after the window or ends inside it). A read that met no sample at all gave no
  // stream, and a window wholly before a late sound went without any.
  const std::string padded =
      endSec ? "apad=whole_dur=" + fixed(std::max(0.0, *endSec - startSec), 6) : "";
  if (!reading) {
    s.input = {"-ss", fixed(startSec, 6)};
    if (endSec) s.input.insert(s.input.end(), {"-to", fixed(*endSec, 6)});
    s.filters = {"asetpts=PTS-STARTPTS"};
    if (endSec) s.filters.push_back(padded);
    return s;
  }
  const double lead = leadUs(*reading) / 1e6;
  s.input = {"-copyts"};
  if (startSec + lead >= FROM_START_BELOW_SEC)
    s.input.insert(s.input.end(), {"-ss", fixed(startSec + lead, 6)});
  // The input's end counts from the sound's first sample, which may lie past the window's start:
  // it bounds the read, and the trim below ends the window.
  if (endSec) s.input.insert(s.input.end(), {"-to", fixed(*endSec + lead, 6)});
  // The sample stamped at the picture's first frame plus `startSec` goes to 0. What comes before
  // it (a read from the beginning, priming ahead of the picture) is dropped, and a first sample
  // past it is preceded by silence: resampling from a first time of 0, which pads or drops only
  // at the start and where the stamps jump by more than a tenth of a second.
  const double zero = reading->videoStartUs / 1e6 + startSec;
  s.filters = {
      "asetpts=PTS" + std::string(zero < 0 ? "+" : "-") + fixed(std::fabs(zero), 6) + "/TB",
      "aresample=async=1:first_pts=0"};
  if (endSec) {
    s.filters.push_back("atrim=end=" + fixed(std::max(0.0, *endSec - startSec), 6));
    s.filters.push_back(padded);
  }
  return s;
}

std::vector<std::string> soundToWavArgs(const std::string& source, const SoundRead& read, int rate,
                                        int channels, const std::string& out) {
  std::vector<std::string> args = {"-y", "-hide_banner", "-loglevel", "error"};
  args.insert(args.end(), read.input.begin(), read.input.end());
  std::string filters;
  for (const std::string& f : read.filters) filters += (filters.empty() ? "" : ",") + f;
  args.insert(args.end(), {"-i", source, "-vn", "-af", filters, "-ac", std::to_string(channels),
                           "-ar", std::to_string(rate), "-c:a", "pcm_s16le", "-f", "wav", out});
  return args;
}

std::optional<CopyPictures> copyPictures(const std::vector<double>& shownSec, double endSec) {
  // The last picture, in decode order, shown before the end (half a millisecond of give, as a
  // stamp rounded to the container's clock may lie that far off).
  std::optional<std::size_t> last;
  for (std::size_t i = 0; i < shownSec.size(); ++i)
    if (shownSec[i] < endSec - 0.0005) last = i;
  if (!last) return std::nullopt;
  // Then on while a later packet is shown before the latest kept one: without it the pictures
  // shown would skip it.
  std::size_t kept = *last;
  double latest = *std::max_element(shownSec.begin(), shownSec.begin() + kept + 1);
  for (std::size_t i = kept + 1; i < shownSec.size(); ++i) {
    if (shownSec[i] >= latest) continue;
    for (; kept < i; ++kept) latest = std::max(latest, shownSec[kept + 1]);
  }
  return CopyPictures{static_cast<long long>(kept + 1), latest};
}

CopySeek planCopySeek(const std::optional<SourceReading>& reading, double startSec) {
  const double lead = leadUs(reading) / 1e6;
  CopySeek s;
  const bool fromStart = startSec + lead <= 0 || (reading && timedInDecodeOrder(*reading) &&
                                                  startSec + lead < FROM_START_BELOW_SEC);
  if (fromStart) return s;
  const bool reorders = reading && reading->reorder > 0;
  const bool byPresentation = reading && namesContainer(reading->format, "mov");
  // In Matroska and WebM the early aim landed on the key frame before the one at the start: the
  // seek is moved on by as much, and half a millisecond more for the container's rounding, so the
  // copy starts at the last key frame at or before the start.
  const bool compensated = reorders && (namesContainer(reading->format, "matroska") ||
                                        namesContainer(reading->format, "webm"));
  s.seekSec = startSec + lead + (compensated ? 3.0 / 23 + 0.0005 : 0);
  s.landsBeforeSec = *s.seekSec + (reading ? reading->startUs / 1e6 : 0) -
                     (reorders && !byPresentation ? 3.0 / 23 : 0);
  return s;
}

std::optional<CopyRead> planCopyRead(const std::optional<SourceReading>& reading, double startSec,
                                     double endSec, std::optional<CopyPictures> pictures) {
  if (reading && !seeksToKeyFrames(*reading)) return std::nullopt;
  const double lead = leadUs(reading) / 1e6;
  const CopySeek seek = planCopySeek(reading, startSec);
  CopyRead out;
  // The copy ends on decode times at the end, or past the last picture it keeps, whichever is
  // later, and always past its seek (a seek moved on past a short range's end was refused).
  double to = std::max(endSec, pictures ? pictures->lastShownSec + 0.001 : endSec) + lead;
  if (seek.seekSec) {
    to = std::max(to, *seek.seekSec + 0.001);
    out.input = {"-ss", fixed(*seek.seekSec, 6)};
  }
  out.input.insert(out.input.end(), {"-to", fixed(to, 6)});
  if (pictures) out.output = {"-frames:v", std::to_string(pictures->pictures)};
  return out;
}

WindowRead planWindowRead(const std::optional<SourceReading>& reading, double startSec,
                          std::optional<double> endSec, std::optional<double> keyFrameSec) {
  WindowRead w;
  // From a little before the start, as a clip's read starts before its window: a stream that
  // reorders is aimed at from before its target.
  const double readEnd = endSec ? std::max(*endSec, startSec) : startSec + 1;
  w.wantedSec = readStartSec(startSec, readEnd);
  const VideoRead read = planVideoRead(reading, startSec, w.wantedSec, readEnd, keyFrameSec);
  // The frames keep their container's timestamps, which the timing filters read.
  w.input = {"-copyts"};
  if (read.seekSec) w.input.insert(w.input.end(), {"-ss", fixed(*read.seekSec, 6)});
  if (endSec) w.input.insert(w.input.end(), {"-to", fixed(read.toSec, 6)});
  w.filters = readTiming(read, startSec);
  // Half a millisecond of give at both ends: a time written with fewer decimals than a frame's
  // own (1.0011 s for a frame at 1.001001 s) still counts as that frame's.
  std::string trim = "trim=start_pts=-500";
  if (endSec) trim += ":end_pts=" + std::to_string(std::llround((readEnd - startSec) * 1e6) - 500);
  w.filters.push_back(trim);
  const SoundRead sound =
      planSoundRead(reading, startSec, endSec ? std::optional(readEnd) : std::nullopt);
  w.soundInput = sound.input;
  w.soundFilters = sound.filters;
  return w;
}

}  // namespace rk::render

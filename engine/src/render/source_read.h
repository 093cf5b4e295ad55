// How a video source is read into the graph: where ffmpeg seeks in it, and how the conform stage
// turns the timestamps ffmpeg gives its frames into source time.
//
// Source time is counted from the video stream's first frame: the clock the preview samples by and
// a clip's source_in counts on. A container's own clock may start earlier (sound primed ahead of
// the picture, a transport stream starting at 1.4 s), so the first frame lies a `lead` into it; a
// clip's sound is read on the same source time, so the two stay together.
//
// The run keeps every input's own timestamps (-copyts): a frame reaches the graph with the time
// its container gave it, untouched by where the read started, and the conform head takes it to
// microseconds before anything else. Left to ffmpeg, every timestamp was moved by the read's start
// rounded to the stream's own ticks, and in a container that counts whole frames (AVI, raw DV,
// Y4M, 1/25 s a tick) that rounding alone moved the picture by a frame.
//
// Three kinds of container need more than that:
//   - those timing frames in decode order (AVI): the decoder hands each picture out with the
//     timestamp of a later packet, as many frames late as it holds back for reordering;
//   - those rounding every time to a coarse clock (Matroska and WebM: milliseconds): a 30 fps
//     frame is stamped up to half a millisecond off its time, and the rule that a canvas frame
//     shows the latest source frame reached then decided by that half millisecond. A source of
//     constant rate has each frame put back on its rate's grid;
//   - those without an index of key frames (transport and program streams, raw DV, Y4M, MXF): a
//     seek lands on a packet by its timestamp, and nothing before the next key frame decodes. Such
//     a source is read from before the last key frame at or before the read's start, found by
//     reading its packets (`KeyFrameLookup`), or from its start while that is not known.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lib/json.h"

namespace rk::render {

struct SourceReading {
  std::string format;                  // ffprobe's container names ("mov,mp4,m4a,3gp,3g2,mj2")
  long long tickNum = 0, tickDen = 0;  // the video stream's time base; 0 when unknown
  long long startUs = 0;               // the container's start, on its own clock
  long long videoStartUs = 0;          // the first frame's time, on the same clock
  long long rateNum = 0, rateDen = 0;  // a constant frame rate; 0 when it varies or is unknown
  int reorder = 0;                     // frames the decoder holds back for reordering
  std::optional<double> pictureSec;    // how long the picture lasts from its first frame
};

// The timing part of a source's probe (media's `timingRecord`: the container's names, start and
// length, and the first video stream's time base, start, length, rates and reordering); nothing
// without a video stream.
std::optional<SourceReading> sourceReadingOf(const Json& timing);
using ReadingLookup = std::function<std::optional<SourceReading>(const std::string& path)>;

// How far the first frame lies into the container's clock, in microseconds (0 when unknown).
long long leadUs(const std::optional<SourceReading>& reading);

// Whether ffmpeg's seek in the container lands on a key frame at or before its target: containers
// that index their key frames (ISO base media, Matroska and WebM, AVI).
bool seeksToKeyFrames(const SourceReading& reading);

// Whether the container stores no presentation times, only the order of decoding (AVI).
bool timedInDecodeOrder(const SourceReading& reading);

// The decode time, in source seconds, of the last key frame at or before a source time; nothing
// when the caller does not know it yet.
using KeyFrameLookup =
    std::function<std::optional<double>(const std::string& path, double sourceSec)>;

// A source time whose key frame a plan needed and the lookup did not know: the caller finds it and
// builds again.
struct KeyFrameQuestion {
  std::string path;
  double sourceSec = 0;
  friend bool operator==(const KeyFrameQuestion&, const KeyFrameQuestion&) = default;
};

// Below this point on the container's clock a read starts at the beginning: a seek there gains
// next to nothing, and ffmpeg aims a seek 3/23 s before its target when a stream reorders, which
// an AVI's index cannot serve near its start (the read then began wherever probing had left it).
inline constexpr double FROM_START_BELOW_SEC = 1.0;
// Read from this far before the key frame's decode time: a seek by timestamp lands on the packet
// whose time is at or before its target, and the key frame's own packet may start a little
// earlier in the file than the packet that carries its timestamp.
inline constexpr double KEY_FRAME_MARGIN_SEC = 0.5;

struct VideoRead {
  // ffmpeg's -ss and -to, in seconds of the container's clock; no seek reads from the start.
  std::optional<double> seekSec;
  double toSec = 0;
  // The head's timing: a frame stamped PTS microseconds lies at PTS + zeroUs of source time.
  double zeroUs = 0;
  // The source's frame period in microseconds when its frames go back on their rate's grid; 0
  // when their stamps stand as they are. Only a frame stamped within `gridReachUs` of a grid point
  // (as far as rounding to the stream's ticks can move one) goes onto it: a rate the probe takes
  // for constant may still vary, and such a frame keeps its own stamp.
  double gridUs = 0, gridReachUs = 0;
  // The earliest source time the read can give, relative to the window's start (microseconds).
  long long earliestUs = 0;
};

// How a video whose window starts at `windowSec` (source seconds) and whose read must reach back
// to `wantedSec` (at most the window's start) and run to `endSec` is read; `keyFrameSec` is the
// lookup's answer for `wantedSec`, when the container needs one.
VideoRead planVideoRead(const std::optional<SourceReading>& reading, double windowSec,
                        double wantedSec, double endSec, std::optional<double> keyFrameSec);

// The head's first filters: the frames in microseconds of source time from the window's start.
std::vector<std::string> readTiming(const VideoRead& read, double windowSec);

// Whether a read that must reach back to `wantedSec` starts from a key frame the caller looks up
// (the container has no index of them, and the read starts past its beginning).
bool needsKeyFrame(const SourceReading& reading, double wantedSec);

// How a source's sound from source time `startSec` to `endSec` (to its end when there is none) is
// read on the picture's clock: `input` goes before the sound's -i, and `filters`, first on its
// stream, time it from `startSec` at 0. It is read as its picture is: from the beginning below
// FROM_START_BELOW_SEC (a seek there in an AVI that reorders started the sound seconds late),
// with its container's timestamps, each sample where its stamp puts it. A sound that starts after
// the picture, or after the read's start, is preceded by silence up to its first sample, never
// moved to the window's start; a sound primed ahead of the picture loses what lies before it.
// Without a picture to keep to (a sound file, or no timing known) the sound is timed from its own
// first sample. A window with an end holds sound for all of it, silence where the source has none.
struct SoundRead {
  std::vector<std::string> input, filters;
};
SoundRead planSoundRead(const std::optional<SourceReading>& reading, double startSec,
                        std::optional<double> endSec);
// The ffmpeg arguments that write `source`'s sound, read as `read` plans it, to `out` as 16-bit
// WAV of `rate` Hz and `channels` channels ("-f wav": `out` may be a temporary name).
std::vector<std::string> soundToWavArgs(const std::string& source, const SoundRead& read, int rate,
                                        int channels, const std::string& out);

// How much of its picture a stream copy keeps. ffmpeg ends a copy on its packets' decode times,
// and a stream that reorders decodes a picture before the ones shown ahead of it: a copy ended at
// a time kept that later picture and dropped those, so its last pictures jumped past a gap. The
// copy keeps instead the first `pictures` packets in decode order, from the key frame its read
// starts at: every picture shown before the end, and what they need (a picture they refer to), so
// that the pictures shown run on without a gap, ending at most the stream's reordering past the
// last asked one. `lastShownSec` is the latest of them (source seconds).
struct CopyPictures {
  long long pictures = 0;
  double lastShownSec = 0;
};
// From the times the pictures are shown at (source seconds), in decode order from the key frame the
// copy's read starts at, and the cut's end; nothing when none is shown before the end.
std::optional<CopyPictures> copyPictures(const std::vector<double>& shownSec, double endSec);

// Where a stream copy's read of the source starts: ffmpeg's -ss (seconds of the container's clock),
// nothing when it reads from the beginning; and where that seek lands ffmpeg's reader, on the
// stream's own clock (ffmpeg aims a seek 3/23 s early when a stream reorders, unless the container
// seeks by presentation time), which a read of the packets must start from to meet the same key
// frame.
struct CopySeek {
  std::optional<double> seekSec;
  std::optional<double> landsBeforeSec;
};
CopySeek planCopySeek(const std::optional<SourceReading>& reading, double startSec);

// The options that cut from source time `startSec` to `endSec` by copying packets (a copy starts at
// a key frame at or before the start), on the picture's clock: `input` before the source's -i,
// `output` among the output's. Below FROM_START_BELOW_SEC in a container that times its frames in
// decode order the copy starts at the beginning, where a seek could not land. With `pictures` the
// picture ends as that says, and the rest at the end or with the picture, whichever is later.
// Nothing where the container keeps no index of key frames: a seek there lands on whatever packet
// its time names, and a copy cannot decode from it.
struct CopyRead {
  std::vector<std::string> input, output;
};
std::optional<CopyRead> planCopyRead(const std::optional<SourceReading>& reading, double startSec,
                                     double endSec,
                                     std::optional<CopyPictures> pictures = std::nullopt);

// How a stretch of a source, from its first frame at or after source time `startSec` to the last
// before `endSec` (to the source's end when there is none), is read on the clock the export reads
// it by (a plain seek in the container's own clock lands a frame early in AVI, and on whatever key
// frame follows in a transport stream). `input` goes before the picture's -i, `filters` time its
// frames in microseconds from `startSec` and keep the stretch's; the sound is a second input of
// the same file, `soundInput` before its -i and `soundFilters` on it (planSoundRead).
// `keyFrameSec` is the lookup's answer for `wantedSec`, when `needsKeyFrame` asks for one.
struct WindowRead {
  std::vector<std::string> input, filters, soundInput, soundFilters;
  double wantedSec = 0;  // where the picture's read must reach back to
};
WindowRead planWindowRead(const std::optional<SourceReading>& reading, double startSec,
                          std::optional<double> endSec, std::optional<double> keyFrameSec);

}  // namespace rk::render

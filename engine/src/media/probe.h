// What ffprobe says about a media file, reduced to the compact probe record that tools and the
// proxy pass read, plus shortHash, the short stable digest behind every derived file name.
//
// The probe record: {ok, duration_s, format, size_bytes, n_streams, has_audio, video, audio};
// video {width, height (display: sample aspect and rotation applied), fps, avg_fps, codec, pix_fmt,
// color_space, color_range, sample_aspect_ratio, display_aspect_ratio, rotation, nb_frames}; audio
// {codec, sample_rate, channels, channel_layout}. A refused probe is {ok: false, error}.
// `video` is the file's first moving picture; a file whose only picture is attached to its sound
// (a music file's cover art) has the cover there, marked `cover: true`: a still, not a video.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "lib/json.h"
#include "system/command.h"

namespace rk::media {

// "30/1" -> 30, "30000/1001" -> 29.97...; nothing for a zero divisor, a part that is not a
// number, or a value that is not a text holding "/".
std::optional<double> parseFraction(const Json& value);
// Nothing for null, absent (a null Json) or the empty text; otherwise the value as a number, or
// nothing when it is not one ("12.5" -> 12.5).
std::optional<double> numOrNull(const Json& value);

// The size a video stream is shown at, from one stream of ffprobe's JSON: its stored size with
// the sample aspect applied to the width (720x576 at 64:45 is shown 1024x576) and the two swapped
// for a quarter turn. The probe record, the pixel size cache and every tool that cuts or places
// pixels by size use this one size. A part is nothing when ffprobe gave no number for it.
struct ShownSize {
  std::optional<double> width, height;
};
ShownSize shownSizeOf(const Json& ffprobeStream);

// The probe record of ffprobe's JSON output, with `path` set. Text that is not JSON is refused
// with "ffprobe JSON parse failed: <why>"; JSON of the wrong shape gives a record without streams.
Json parseProbe(const std::string& path, std::string_view rawJson);

// The sample rate of a probe record's sound (its first sound stream's); nothing without sound or
// where ffprobe states no rate.
std::optional<int> soundRateOf(const Json& record);

// How the file is timed, from the same ffprobe output: {format_name, start_time, duration, video:
// {time_base, start_time, duration, r_frame_rate, avg_frame_rate, has_b_frames, tags: {DURATION}}}
// as ffprobe gives them, of the same
// picture as the record's, video null without a video stream. What the export reads its sources by
// (render/source_read.h); kept apart from the record, which tools hand to models.
Json timingRecord(std::string_view rawJson);

// Runs ffprobe -v error -print_format json -show_format -show_streams <path> through the runner
// (blocking: call it on the worker pool) and answers the record without `path`, so a probe never
// hands an absolute system path to a model.
Json probePath(CommandRunner& runner, const std::string& path, const RunOptions& options = {});

// A seconds value in frames at a frame rate: round(seconds x fps); 0 for anything not finite or
// not positive.
long long durationFrames(double seconds, double fps);

// Double FNV-1a over the text's UTF-16 code units, both accumulators as 8 hex digits, joined and
// cut to 12: shortHash("") == "811c9dc50100". Stable across runs and languages, so derived file
// names computed anywhere agree.
std::string shortHash(std::string_view utf8Text);

}  // namespace rk::media

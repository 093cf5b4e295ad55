// The source probes that timeline edits need before they take the mutation lease: whether a source
// has an audio or a video stream, its duration, its pixel size, and the per-clip views built on
// them (source lengths bound every trim, source sizes every scale edit), and the video record the
// render reads each source's coding from. They answer from the program's one probe cache
// (media/shared_probes.h), which the live preview shares; stamped by the file's size and time so a
// file replaced in place is probed again.
//
// A null length or size means "no bound here" (a still, a text clip, or a probe that could not
// run): callers then skip the clamp, since a failed probe is not evidence that media is short.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "timeline/trimming.h"
#include "tools/host/context.h"

namespace rk::tools::timeline_tools {

// Blocking: call on the worker pool. Throw media::SourceProbeError when ffprobe ran and failed;
// a runner that cannot start ffprobe at all degrades (streams present, duration 0).
bool sourceHasAudio(CommandRunner& runner, const std::string& path);
bool sourceHasVideo(CommandRunner& runner, const std::string& path);
double sourceDurationSeconds(CommandRunner& runner, const std::string& path);
// Never throws; nothing when the size is unknown.
std::optional<timeline::Dims> sourcePixelSize(CommandRunner& runner, const std::string& path);
// The probe record's `video` part, from the same probe as the stream answers above (placing a
// clip answers the render's question about its coding); never throws, nothing when unknown.
std::optional<Json> sourceVideoRecord(CommandRunner& runner, const std::string& path);

// The absolute path behind a clip's or entry's media reference.
std::string resolveSourcePath(const ProjectStoreAccess& store, const std::string& ref);

// Clip id -> the source's length in project frames, or null (missing clip, image, text, no
// media_ref, no duration, any failure). Reads the timeline; an unreadable one gives an empty map.
Task<timeline::MediaLengths> sourceLengths(const ClientToolContext& ctx,
                                           std::vector<std::string> clipIds);
// Clip id -> the source's pixel size; no entry for missing, text and audio clips or unknown sizes.
Task<timeline::MediaSizes> sourceDims(const ClientToolContext& ctx,
                                      std::vector<std::string> clipIds);

// The sizes a transform patch is bounded by: the clips' source sizes when it sets `scale`,
// `scale_x` or `scale_y` (a scale alone cannot tell a gentle push-in on 4K footage from a blow-up
// of a small video), else none. The tools' and the editor's property edits both ask here.
Task<timeline::MediaSizes> scaleBounds(const ClientToolContext& ctx,
                                       std::vector<std::string> clipIds, const Json& transform);

// The longest timeline span a clip may occupy from where its window starts; null when unbounded.
//   (300, 90, 2) -> 105     (300, 400, 1) -> 1     (null, 0, 1) -> null
std::optional<double> maxSpanFrames(std::optional<double> totalFrames, double sourceIn,
                                    double speed);

}  // namespace rk::tools::timeline_tools

// Clip timing: how a clip's length, its source window and its speed relate, how a requested
// window or length is resolved against the real length of the media, and how linked clips keep
// together in time.
//
// The timing rule, for every clip with a window that does not loop or stretch:
//   source_out = source_in + round((timeline_out - timeline_in) * speed)
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "timeline/helpers.h"
#include "timeline/model.h"

namespace rk::timeline {

// What a caller asked for; a value that is absent or not finite is "not given", and a duration
// below 1 likewise.
struct SourceWindowRequest {
  std::optional<double> sourceIn, sourceOut, duration;
};

// The clip now.
struct SourceWindowState {
  std::optional<double> sourceIn, sourceOut;
  double length = 0;
  double speed = 1;
  bool speedChanged = false;
  // The media's whole length in project frames; nothing when unknown or unbounded.
  std::optional<double> totalFrames;
};

struct SourceWindowResult {
  Frame sourceIn = 0, sourceOut = 0, length = 0;
  // One sentence for each thing done differently from the request.
  std::vector<std::string> notes;
};

// Never refuses: what cannot be honoured is clamped and said in a note.
SourceWindowResult resolveSourceWindow(const SourceWindowRequest& request,
                                       const SourceWindowState& state);
bool touchesSourceWindow(const SourceWindowRequest& request);

// round(length * speed): the source frames a length plays.
Frame consumedFrames(double length, double speed);
// The longest length, at least the shortest legal one, whose consumption fits `budget` source
// frames; 0 when none does.
Frame longestFitting(double budget, double speed);

struct FrameSpan {
  Frame in = 0, out = 0;
};

// Maps a range in the media's own seconds onto the clip's project frames; nothing when the range
// misses the clip.
std::optional<FrameSpan> clipSpanToFrames(const Clip& clip, double startSeconds, double endSeconds,
                                          double fps);

// Partners follow a timing edit of their lead: each edge moves by the lead's change of that edge,
// and when the lead's resolved window is given every partner takes it.
//   before:  |lead 100..200|        after a head trim to 120:  |lead 120..200|
//            |aud   90..200|                                   |aud  110..200|
void dragLinkPartners(const std::vector<TrackClip>& partners, FrameSpan before, FrameSpan after,
                      std::optional<FrameSpan> window = std::nullopt);

// Re-locks linked pairs after an edit: a clip with its lead's media takes the lead's speed and
// length, keeping its own start; user links (other media) are left alone.
void normalizeLinks(Timeline& timeline);

}  // namespace rk::timeline

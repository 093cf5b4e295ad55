// Trimming, slip, slide, roll and clip properties: every operation that moves a clip's edges,
// changes what plays inside it, or sets its other properties. Every change of a window or length
// goes through the window resolver, so no door writes a window past the end of the media.
#pragma once
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "timeline/json_value.h"
#include "timeline/magnification.h"
#include "timeline/model.h"
#include "timeline/source_window.h"

namespace rk::timeline {

// Media length in project frames per clip id; nothing (or no entry) when unknown or unbounded.
using MediaLengths = std::map<std::string, std::optional<double>>;
// Media pixel size per clip id.
using MediaSizes = std::map<std::string, Dims>;

struct TrimEntry {
  std::string clip_id;
  std::optional<JsonValue> source_in, source_out, timeline_in, timeline_out;
};

struct TrimResult {
  std::size_t trimmed = 0;
  std::vector<std::string> notes;
};

struct RippleTrimResult {
  Frame rippled = 0;
  std::string track;
};

struct RollResult {
  Frame cut_moved_to = 0;
  std::string track;
};

struct SlipResult {
  Frame slipped = 0;
};

struct SlideResult {
  Frame slid = 0;
};

enum class Edge { Head, Tail };

// What a caller asked a clip's properties to become.
struct ClipPropertyPlan {
  // Keys to write in order; a null value removes the key. Never duration, source_in, source_out.
  std::vector<std::pair<std::string, JsonValue>> props;
  std::optional<double> durationRaw;
  SourceWindowRequest window;
  bool namesEdge = false;
  bool speedChanged = false;
  bool explicitLen = false;
};

struct PropertiesResult {
  std::size_t updated = 0;
  std::vector<std::string> notes;
};

// Sets clip edges; with a window the resolver keeps it on the media and holds timeline_in:
//   |  A  |   ->   |  A     |     (tail trimmed out; partners follow edge by edge)
TrimResult trimClips(Timeline& timeline, const std::vector<TrimEntry>& entries,
                     const MediaLengths& lengths);

// Moves the clip's head or tail to the playhead, which must lie inside it:
//   | A  >  |   ->   | A  |
TrimResult trimToPlayhead(Timeline& timeline, const std::string& clipId, Edge edge, Frame frame,
                          const MediaLengths& lengths);

// Trims an edge and ripples the rest of the track (and sync-locked tracks) to close or open:
//   | A    | B |   tail to earlier   ->   | A  | B |
RippleTrimResult rippleTrim(Timeline& timeline, const std::string& clipId, Edge edge, Frame frame,
                            const MediaLengths& lengths);

// Moves the cut between two abutting clips; nothing else moves:
//   | A   | B   |   ->   | A     | B |
RollResult rollEdit(Timeline& timeline, const std::string& clipId, Frame frame,
                    const MediaLengths& lengths);

// Shows other content in the same place and length:
//   | A[10..100] |   ->   | A[30..120] |
SlipResult slipClip(Timeline& timeline, const std::string& clipId, double delta,
                    const MediaLengths& lengths);

// Moves a clip between its neighbours, which give and take the frames:
//   | L | A | R |   ->   | L  | A |R |
SlideResult slideClip(Timeline& timeline, const std::string& clipId, Frame delta,
                      const MediaLengths& lengths);

// Writes properties to each clip; lengths and windows through the resolver, linked audio follows
// speed, timing, fade and volume.
PropertiesResult setClipProperties(Timeline& timeline, const std::vector<std::string>& clipIds,
                                   const ClipPropertyPlan& plan, const MediaLengths& lengths,
                                   const MediaSizes& sizes = {});

// Bounds the clip's magnification against its media size and adds the zoom note when it had to.
void clampMagnification(const Timeline& timeline, Clip& clip, const std::string& clipId,
                        const MediaSizes& sizes, std::vector<std::string>& notes);

}  // namespace rk::timeline

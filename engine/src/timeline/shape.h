// The model-facing views of the timeline. The assistant and MCP clients read the timeline as text
// and pay for every word of it, so these views are compact: clips without their default-valued
// fields, caption groups collapsed into one row, and the delta every edit returns (what changed,
// in the same vocabulary as the timeline read, so a reader patches its picture instead of reading
// the whole timeline again).
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "timeline/json_value.h"
#include "timeline/model.h"

namespace rk::timeline {

inline constexpr std::size_t MAX_DELTA_CLIPS = 30;
inline constexpr std::size_t CAPTION_ROW_TEXT_UNITS = 240;

// The clip's stored record without the fields at their exact default (speed 1, volume 1,
// opacity 1, rotate 0, glow 0, loop false, stretch false, blend "normal") and without empty
// transform, crop, flip, color, style, animation, fade, duck records or an empty effects list.
// Absent means that default.
JsonValue compactClip(const Clip& clip);

// The words a text clip shows: its content text, its runs' texts joined by one blank, or the
// legacy `text`; empty otherwise.
std::string clipText(const Clip& clip);

// One track's clips, with every caption group of more than one member replaced by one row at its
// first member: {kind "caption_group", caption_group, timeline_in, timeline_out, count, text,
// note}. The row's text is cut to 240 characters followed by "…".
std::vector<JsonValue> collapseCaptionGroups(const ClipList& clips);

// A run of clips on one track that all moved by the same amount and changed nothing else.
struct ShiftRule {
  std::string track;
  Frame from_frame = 0;  // the earliest start, before the edit, among the run
  Frame by = 0;
  std::size_t count = 0;
};

struct MutationDelta {
  std::vector<JsonValue> clips;  // compact form plus `track`; at most 30
  std::vector<ShiftRule> shifted;
  std::vector<std::string> removed_ids;
  std::vector<std::string> created_tracks;
  std::optional<std::string> clips_note;

  bool empty() const;
  // The record with each part present only when not empty.
  JsonValue toValue() const;
};

// What an edit changed, before to after. Clips are matched by id and compared by their one
// serialised form; runs of 3 or more clips slid together on a track collapse into a shift rule.
//   ripple delete on v1:  |A|xx|B|C|D|E|F|  ->  |A|B|C|D|E|F|
//   -> {removed_ids [x], shifted [{track v1, from_frame <B's old start>, by -30, count 5}]}
MutationDelta diffTimeline(const Timeline& before, const Timeline& after);

}  // namespace rk::timeline

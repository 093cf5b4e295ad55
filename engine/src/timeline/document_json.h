// The one place where the timeline document meets JSON: reading a stored document into the typed
// model, writing it back (two-space indent, unknown keys kept), and the seconds view that
// validation's rules and rendering are stated in.
#pragma once
#include <string>
#include <string_view>

#include "lib/json.h"
#include "timeline/document_fields.h"
#include "timeline/model.h"

namespace rk::timeline {

// Reads a document. Shapes the model cannot hold are refused with OpError carrying the sentence
// validation would give ("timeline must be an object", "timeline.tracks must be a list",
// "tracks[<i>] is not an object", "<track>: clips must be a list", "<track>.clips[<i>]: must be an
// object"); validateTimelineJson reports all of them without throwing.
// In a document counting frames, times the model could not otherwise hold are read into whole
// frames so that every rule sees them: a span or window written as a fraction (rounded, halves up)
// or as a time code in seconds (x the canvas fps, rounded), and a key time between frames (rounded;
// of two keys landing on one frame the later wins). A single clip or track read without its
// timeline rounds fractions but keeps time codes as written (no frame rate to read them at).
Timeline timelineFromJson(const Json& json);
Json timelineToJson(const Timeline& timeline);

Track trackFromJson(const Json& json);
Json trackToJson(const Track& track);
Clip clipFromJson(const Json& json);
Json clipToJson(const Clip& clip);

// The stored text: two-space indent.
std::string writeTimelineText(const Timeline& timeline);
Timeline readTimelineText(std::string_view text);

// The seconds view: when `units` is "frames" (ignoring case), a copy in which, at every depth,
// source_in, source_out, timeline_in, timeline_out and duration numbers and the `t` of every
// keyframe list are divided by the fps, and `units` is dropped; otherwise the document unchanged.
// Fade lengths stay in frames. Never throws.
Json toSecondsView(const Timeline& timeline);
Json toSecondsView(const Json& timeline);

}  // namespace rk::timeline

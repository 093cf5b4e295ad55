// The manual editor's edits: one named action per gesture or command of the timeline panel and
// the inspector. Each reads its arguments, probes the source lengths and sizes its operation is
// bounded by through the same probes the tools use, and commits one timeline operation through
// the same road as a tool (one undo entry each), so the model and the user cannot drift apart.
// An action's arguments are read when the change runs, so a bad argument is refused like any
// other rule ("<why>"), never half-applied.
//
//   move          {moves: [{clip_id, to_timeline_in, to_track?}], ignore_links?, refuse_overwrite?}
//   duplicate_to  {moves: [...]}                       copies moved, originals stay
//   nudge         {clip_ids, delta, refuse_overwrite?}
//   trim          {clip_id, timeline_in?, timeline_out?, source_in?, source_out?}
//   trim_to_playhead {clip_id, edge ("head" | "tail"), frame}
//   ripple_trim   {clip_id, edge, frame}
//   roll          {clip_id (the outgoing clip), frame (the new cut)}
//   slip          {clip_id, delta}      slide {clip_id, delta}
//   split         {clip_ids, at}
//   delete        {clip_ids}            ripple_delete_clip {clip_id}
//   ripple_delete_gap {track_id, start, end}
//   paste         {clip, track_id, at}  duplicate {clip_ids}
//   set_enabled   {clip_ids, enabled}   link / unlink {clip_ids}
//   set_properties {clip_ids, props}    (speed keeps the clip's length and moves its window; a
//                                        scale is bounded by the source's size)
//   set_transition {clip_id, transition_in | null}
//   set_canvas    {width?, height?, fps?}
//   set_tracks    {tracks: [{track_id, mute?, hidden?, locked?, sync_locked?, solo?, z?}]}
//   add_track     {kind ("video" | "audio" | "text")}  -> {track_id}, the first free v<n>/a<n>/t<n>
//   remove_track  {track_id}
#pragma once
#include <string>

#include "edit_session/transition.h"
#include "lib/json.h"
#include "timeline/trimming.h"
#include "tools/host/context.h"

namespace rk::tools::timeline_tools {

// What bounds an action by its clips' media: source lengths for the trims, roll, slip and slide,
// pixel sizes for a scale. A missing entry means no bound.
struct SourceBounds {
  timeline::MediaLengths lengths;
  timeline::MediaSizes sizes;
};

// Whether the name is one of the actions above.
bool isEditorAction(const std::string& action);

// The change of one action; refuses (OpError) when its arguments are not what the action takes.
edit::Mutate editorAction(const std::string& action, const Json& args, SourceBounds bounds = {});

// Runs one action: probes its bounds before the lease, then commits it under `label` (the
// action's name when empty). Answers the receipt or {ok false, error}.
Task<Json> runEditorAction(ToolContextPtr ctx, std::string action, Json args,
                           std::string label = "");

}  // namespace rk::tools::timeline_tools

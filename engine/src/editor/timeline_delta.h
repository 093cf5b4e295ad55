// What changed between two published timelines, in a form the page applies to the copy it holds.
// A one-clip edit on a long timeline then costs the socket and the page that clip, not the whole
// document, and the page keeps the very objects of every clip that did not change, so a list of
// memoised clip boxes redraws only the changed one.
//
// The delta (both arguments are timelines as timelineToJson writes them):
//   {"keys": {name: value, ...}   top-level members other than "tracks" that are new or changed
//    "drop": [name, ...]          top-level members that are gone
//    "tracks": [entry, ...]}      the new track list, in order; an entry is
//       n                          (a number) the old track n, unchanged
//       {"track": {...}, "from": n or null, "clips": [item, ...]}
//                                  a changed or new track: its members except "clips", the old
//                                  track its unchanged clips come from, and its clips in order;
//                                  an item is a clip object, or [a, b]: the old track's clips
//                                  a..b-1, unchanged
// "tracks" is absent when the track list did not change at all.
#pragma once
#include "lib/json.h"

namespace rk::editor {

Json timelineDelta(const Json& before, const Json& after);

}  // namespace rk::editor

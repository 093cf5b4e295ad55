// What changed between two published preview payloads (payload.h), in a form the page applies to
// the payload it holds. A one-clip edit on a long timeline then costs the socket and the page
// that clip's plan entry, not the whole plan, and the page keeps the very objects of every entry
// that did not change.
//
// The delta (both arguments are payloads as previewPayload writes them; projectId and revision
// are not part of it):
//   {"plan": {"keys": {name: value, ...}   plan members other than "clips" that are new or changed
//             "drop": [name, ...]          plan members that are gone
//             "clips": [item, ...]}        the new clip list, absent when it did not change
//    "urls": {"keys": {...}, "drop": [...]} sources whose address is new or changed, or gone
//    "colours": {"keys": {...}, "drop": [...]} the same for how each video's file is read, absent
//                                          when nothing there changed
//    "audio": [item, ...]}                 the new audio schedule, absent when it did not change
// An item is an entry object, or [a, b]: the old list's entries a..b-1, unchanged.
#pragma once
#include <optional>

#include "lib/json.h"

namespace rk::preview {

// The delta from `before` to `after`; nullopt when a list holds something other than objects,
// which the item form cannot tell from a run (the caller sends the payload whole instead).
std::optional<Json> payloadDelta(const Json& before, const Json& after);

// True when the delta changes nothing.
bool deltaIsEmpty(const Json& delta);

}  // namespace rk::preview

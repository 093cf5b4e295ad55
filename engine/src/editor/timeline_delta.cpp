/*
 * Compares two timeline documents and builds the smaller message that turns the first into the
 * second. Top-level members go through objectDelta, which is told to leave out "tracks"; the track
 * list is then compared track by track, and a changed track clip by clip. Unchanged tracks and
 * clips are written as positions in the old lists, so the result can be applied only to a copy
 * equal to the old timeline.
 */
#include "editor/timeline_delta.h"

#include <optional>
#include <string>
#include <unordered_map>

#include "lib/json_delta.h"

namespace rk::editor {

namespace {

const Json& tracksOf(const Json& timeline) {
  // Static because a reference to it is returned and must outlive the call.
  static const Json none = Json::array();
  auto it = timeline.find("tracks");
  return it != timeline.end() && it->is_array() ? *it : none;
}

std::optional<std::string> idOf(const Json& item) {
  if (!item.is_object()) return std::nullopt;
  auto it = item.find("id");
  if (it == item.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The clips of a changed track: unchanged clips of the old track as runs of its indices, the
// rest whole. A clip is matched by its id, so a clip that moved within its track still counts.
Json clipItems(const Json& oldClips, const Json& newClips) {
  std::unordered_map<std::string, std::size_t> oldIndex;
  for (std::size_t i = 0; i < oldClips.size(); ++i) {
    // emplace keeps the first index when an id occurs twice; clips without an id are not entered
    // and are later sent whole.
    if (auto id = idOf(oldClips[i])) oldIndex.emplace(*id, i);
  }
  ListItems items;
  for (const Json& clip : newClips) {
    std::optional<std::size_t> same;
    if (auto id = idOf(clip)) {
      auto it = oldIndex.find(*id);
      // A matching id is not enough, the whole clip must be equal. From old clips a, b, c with
      // only b edited, the items are [0, 1], the new b, then [2, 3].
      if (it != oldIndex.end() && oldClips[it->second] == clip) same = it->second;
    }
    if (same)
      items.same(*same);
    else
      items.changed(clip);
  }
  return items.take();
}

Json withoutClips(const Json& track) {
  Json fields = Json::object();
  if (!track.is_object()) return fields;
  for (auto it = track.begin(); it != track.end(); ++it) {
    if (it.key() != "clips") fields[it.key()] = it.value();
  }
  return fields;
}

const Json& clipsOf(const Json& track) {
  static const Json none = Json::array();
  if (!track.is_object()) return none;
  auto it = track.find("clips");
  return it != track.end() && it->is_array() ? *it : none;
}

}  // namespace

Json timelineDelta(const Json& before, const Json& after) {
  Json delta = objectDelta(before, after, "tracks");

  const Json& oldTracks = tracksOf(before);
  const Json& newTracks = tracksOf(after);
  if (oldTracks == newTracks) return delta;

  std::unordered_map<std::string, std::size_t> oldTrackIndex;
  for (std::size_t i = 0; i < oldTracks.size(); ++i) {
    if (auto id = idOf(oldTracks[i])) oldTrackIndex.emplace(*id, i);
  }
  Json tracks = Json::array();
  for (std::size_t i = 0; i < newTracks.size(); ++i) {
    const Json& track = newTracks[i];
    // A track without an id pairs with the old track at its position.
    std::optional<std::size_t> from;
    if (auto id = idOf(track)) {
      // An id the old list lacks leaves the track unpaired, even if another track stood at the
      // same position.
      if (auto it = oldTrackIndex.find(*id); it != oldTrackIndex.end()) from = it->second;
    } else if (i < oldTracks.size() && !idOf(oldTracks[i])) {
      from = i;
    }
    // The number is the old position, so swapping two untouched tracks gives just 1, 0.
    if (from && oldTracks[*from] == track) {
      tracks.push_back(*from);
      continue;
    }
    // For a new track the temporary null makes clipsOf return its static empty array, so the
    // reference does not dangle.
    const Json& oldClips = from ? clipsOf(oldTracks[*from]) : clipsOf(Json());
    tracks.push_back(Json{{"track", withoutClips(track)},
                          {"from", from ? Json(*from) : Json(nullptr)},
                          {"clips", clipItems(oldClips, clipsOf(track))}});
  }
  delta["tracks"] = std::move(tracks);
  return delta;
}

}  // namespace rk::editor

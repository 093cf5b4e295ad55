#include "editor/timeline_delta.h"

#include <optional>
#include <string>
#include <unordered_map>

namespace rk::editor {

namespace {

const Json& tracksOf(const Json& timeline) {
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
    if (auto id = idOf(oldClips[i])) oldIndex.emplace(*id, i);
  }
  Json items = Json::array();
  // The run being gathered is [runStart, runEnd); empty while runStart == runEnd.
  std::size_t runStart = 0;
  std::size_t runEnd = 0;
  const auto closeRun = [&] {
    if (runStart != runEnd) items.push_back(Json::array({runStart, runEnd}));
    runStart = runEnd = 0;
  };
  for (const Json& clip : newClips) {
    std::optional<std::size_t> same;
    if (auto id = idOf(clip)) {
      auto it = oldIndex.find(*id);
      if (it != oldIndex.end() && oldClips[it->second] == clip) same = it->second;
    }
    if (!same) {
      closeRun();
      items.push_back(clip);
      continue;
    }
    if (runStart != runEnd && *same == runEnd) {
      ++runEnd;
      continue;
    }
    closeRun();
    runStart = *same;
    runEnd = *same + 1;
  }
  closeRun();
  return items;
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
  Json delta = Json::object();
  Json keys = Json::object();
  Json drop = Json::array();
  if (after.is_object()) {
    for (auto it = after.begin(); it != after.end(); ++it) {
      if (it.key() == "tracks") continue;
      auto old = before.is_object() ? before.find(it.key()) : before.end();
      if (!before.is_object() || old == before.end() || *old != it.value()) {
        keys[it.key()] = it.value();
      }
    }
  }
  if (before.is_object()) {
    for (auto it = before.begin(); it != before.end(); ++it) {
      if (it.key() != "tracks" && (!after.is_object() || !after.contains(it.key()))) {
        drop.push_back(it.key());
      }
    }
  }
  delta["keys"] = std::move(keys);
  delta["drop"] = std::move(drop);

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
      if (auto it = oldTrackIndex.find(*id); it != oldTrackIndex.end()) from = it->second;
    } else if (i < oldTracks.size() && !idOf(oldTracks[i])) {
      from = i;
    }
    if (from && oldTracks[*from] == track) {
      tracks.push_back(*from);
      continue;
    }
    const Json& oldClips = from ? clipsOf(oldTracks[*from]) : clipsOf(Json());
    tracks.push_back(Json{{"track", withoutClips(track)},
                          {"from", from ? Json(*from) : Json(nullptr)},
                          {"clips", clipItems(oldClips, clipsOf(track))}});
  }
  delta["tracks"] = std::move(tracks);
  return delta;
}

}  // namespace rk::editor

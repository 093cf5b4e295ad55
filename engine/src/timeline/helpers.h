// Lookup and classification over the document: what kind a medium or clip is, where a clip or
// track lives, and which clips are linked to which. Lookups answer nothing rather than throw.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "timeline/model.h"

namespace rk::timeline {

// A clip and the track that holds it. Pointers into the timeline: valid until the next change of
// a clip list.
struct TrackClip {
  Track* track = nullptr;
  Clip* clip = nullptr;
  explicit operator bool() const { return clip != nullptr; }
};
struct ConstTrackClip {
  const Track* track = nullptr;
  const Clip* clip = nullptr;
  explicit operator bool() const { return clip != nullptr; }
};

// The MediaKind of a path or name by its extension (video when it has none or an unknown one).
MediaKind detectKind(std::string_view source);
// detectKind, refusing a subtitle file: every placement path asks this.
MediaKind placeableKind(std::string_view source);
// The clip's own kind when it is a clip kind, else detectKind of its media_ref, else "video".
std::string clipKind(const Clip& clip);
// One more than the integer part of the largest z, or 0 when no track has one.
double nextZ(const std::vector<Track>& tracks);

Track* findTrack(Timeline& timeline, std::string_view id);
const Track* findTrack(const Timeline& timeline, std::string_view id);
std::optional<std::size_t> findTrackIndex(const Timeline& timeline, std::string_view id);
TrackClip findClip(Timeline& timeline, std::string_view clipId);
ConstTrackClip findClip(const Timeline& timeline, std::string_view clipId);

// Every other clip sharing the clip's link_group, in track then clip order.
std::vector<TrackClip> linkPartners(Timeline& timeline, const Clip& clip);
std::vector<ConstTrackClip> linkPartners(const Timeline& timeline, const Clip& clip);
// The ids of the clip's whole link group, itself included; [clipId] when unlinked or missing.
std::vector<std::string> linkGroupIds(const Timeline& timeline, std::string_view clipId);

}  // namespace rk::timeline

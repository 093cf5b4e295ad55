/*
 * Classifies media by file extension and finds tracks, clips and link groups by linear search in
 * document order. Placement goes through placeableKind, which adds a refusal to detectKind, and
 * clipKind falls back on detectKind when the clip's own kind does not settle it. The link
 * functions treat an empty group like none. Lookups come in writable and read-only forms; the
 * writable ones hand out pointers that a later change to a clip list can invalidate.
 */
#include "timeline/helpers.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "timeline/errors.h"

namespace rk::timeline {

namespace {

// The last "." followed by letters or digits at the end of the lower-cased text, dot included.
std::string extensionOf(std::string_view source) {
  std::string lower(source);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  // Walks back over the trailing letters and digits; what stands just before them must be a point.
  // "Take.MP4" gives ".mp4", while "dir.x/file" stops at the slash and gives nothing, as do
  // "name." and "name".
  std::size_t i = lower.size();
  while (i > 0 && std::isalnum(static_cast<unsigned char>(lower[i - 1]))) --i;
  if (i == 0 || i == lower.size() || lower[i - 1] != '.') return "";
  return lower.substr(i - 1);
}

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view ext) {
  return std::find(list.begin(), list.end(), ext) != list.end();
}

// The id test recognises the clip even when the caller passes a copy at another address. Without
// ids on both sides, only the address tells them apart.
bool isPartner(const Clip& a, const Clip& b) {
  if (&a == &b) return false;
  if (a.id && b.id && *a.id == *b.id) return false;
  return true;
}

}  // namespace

MediaKind detectKind(std::string_view source) {
  std::string ext = extensionOf(source);
  if (ext == ".lottie") return "lottie";
  if (ext == ".srt" || ext == ".vtt") return "subtitle";
  if (contains(IMAGE_EXTS, ext)) return "image";
  if (contains(AUDIO_EXTS, ext)) return "audio";
  // Video is the fallback, so a source with no extension lands here as well.
  return "video";
}

MediaKind placeableKind(std::string_view source) {
  MediaKind kind = detectKind(source);
  if (kind == "subtitle")
    throw OpError("'" + std::string(source) +
                  "' is a subtitle file and can't be placed as a clip — use add_captions with "
                  "subtitle_media_ref to place its cues as captions");
  return kind;
}

// A stored kind outside these four is passed over, not returned. The result can still be "lottie"
// or "subtitle", when the extension of media_ref says so.
std::string clipKind(const Clip& clip) {
  if (clip.kind && (*clip.kind == "video" || *clip.kind == "image" || *clip.kind == "audio" ||
                    *clip.kind == "text"))
    return *clip.kind;
  if (clip.media_ref) return detectKind(*clip.media_ref);
  return "video";
}

// NaN is skipped so it cannot upset the maximum. A top z of 2.7 gives 3, and -1.5 truncates to -1
// and gives 0.
double nextZ(const std::vector<Track>& tracks) {
  std::optional<double> top;
  for (const Track& t : tracks)
    if (t.z && !std::isnan(*t.z)) top = top ? std::max(*top, *t.z) : *t.z;
  return top ? std::trunc(*top) + 1 : 0;
}

// A track without an id never matches, not even an empty search id. If ids repeat, the first track
// wins.
Track* findTrack(Timeline& timeline, std::string_view id) {
  for (Track& t : timeline.tracks)
    if (t.id && *t.id == id) return &t;
  return nullptr;
}

const Track* findTrack(const Timeline& timeline, std::string_view id) {
  for (const Track& t : timeline.tracks)
    if (t.id && *t.id == id) return &t;
  return nullptr;
}

std::optional<std::size_t> findTrackIndex(const Timeline& timeline, std::string_view id) {
  for (std::size_t i = 0; i < timeline.tracks.size(); ++i)
    if (timeline.tracks[i].id && *timeline.tracks[i].id == id) return i;
  return std::nullopt;
}

// The writable lookups search read-only and take only the found clips' lists for writing, so an
// edit copies the tracks it touches, not every track it looked through.
TrackClip findClip(Timeline& timeline, std::string_view clipId) {
  for (Track& t : timeline.tracks) {
    const ClipList& clips = t.clips;
    for (std::size_t i = 0; i < clips.size(); ++i)
      if (clips[i].id && *clips[i].id == clipId) return {&t, &t.clips[i]};
  }
  return {};
}

ConstTrackClip findClip(const Timeline& timeline, std::string_view clipId) {
  for (const Track& t : timeline.tracks)
    for (const Clip& c : t.clips)
      if (c.id && *c.id == clipId) return {&t, &c};
  return {};
}

std::vector<TrackClip> linkPartners(Timeline& timeline, const Clip& clip) {
  std::vector<TrackClip> out;
  // Clips whose group is an empty text must not count as linked to each other.
  if (!clip.link_group || clip.link_group->empty()) return out;
  // A copy of the text, so the comparison does not depend on clip storage that write access below
  // may move.
  const std::string group = *clip.link_group;
  for (Track& t : timeline.tracks) {
    const ClipList& clips = t.clips;
    for (std::size_t i = 0; i < clips.size(); ++i) {
      const Clip& c = clips[i];
      if (!c.link_group || *c.link_group != group) continue;
      // Decided on the list as it is: taking it for writing may move the clips.
      if (!isPartner(c, clip)) continue;
      out.push_back({&t, &t.clips[i]});
    }
  }
  return out;
}

std::vector<ConstTrackClip> linkPartners(const Timeline& timeline, const Clip& clip) {
  std::vector<ConstTrackClip> out;
  if (!clip.link_group || clip.link_group->empty()) return out;
  for (const Track& t : timeline.tracks)
    for (const Clip& c : t.clips)
      if (c.link_group && *c.link_group == *clip.link_group && isPartner(c, clip))
        out.push_back({&t, &c});
  return out;
}

// Ids come in track then clip order, so the requested clip need not be first. Group members
// without an id are left out. An unknown clipId is still echoed back, so a result does not prove
// that the clip exists.
std::vector<std::string> linkGroupIds(const Timeline& timeline, std::string_view clipId) {
  ConstTrackClip found = findClip(timeline, clipId);
  if (!found || !found.clip->link_group || found.clip->link_group->empty())
    return {std::string(clipId)};
  std::vector<std::string> ids;
  for (const Track& t : timeline.tracks)
    for (const Clip& c : t.clips)
      if (c.id && c.link_group && *c.link_group == *found.clip->link_group) ids.push_back(*c.id);
  if (ids.empty()) return {std::string(clipId)};
  return ids;
}

}  // namespace rk::timeline

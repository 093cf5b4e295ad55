/*
 * Decides which tracks draw, which sound and whether a clip plays, from the optional flags and the
 * clips of a timeline. An absent flag reads as false. visibleTracks and audibleTracks filter first
 * and apply solo to what is left, so a track already dropped cannot silence others. outputGate
 * runs both and joins their lists. The track pointers they return point into the caller's
 * timeline, so they break when its track list is changed or destroyed.
 */
#include "timeline/visibility.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <string>

namespace rk::timeline {

namespace {

bool flag(const std::optional<bool>& value) {
  return value.value_or(false);
}

std::string kindOf(const Track& track) {
  return track.kind ? *track.kind : std::string("video");
}

// NaN must not reach the sort: it compares as neither less nor greater than any number, which
// would break the strict ordering std::stable_sort requires.
double zOf(const Track& track) {
  return track.z && !std::isnan(*track.z) ? *track.z : 0;
}

bool holdsAudio(const Track& track) {
  for (const Clip& c : track.clips)
    if (c.kind && *c.kind == "audio") return true;
  return false;
}

// Primary weight of a character: punctuation and symbols, then digits, then letters, case folded.
int charClass(unsigned char c) {
  if (c >= '0' && c <= '9') return 1;
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 0x80) return 2;
  return 0;
}

unsigned char folded(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

}  // namespace

// Digits compare one at a time, not as numbers, so "a10" comes before "a2". A shared prefix puts
// the shorter id first.
bool idLess(std::string_view a, std::string_view b) {
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    int cx = charClass(x), cy = charClass(y);
    if (cx != cy) return cx < cy;
    if (folded(x) != folded(y)) return folded(x) < folded(y);
  }
  if (a.size() != b.size()) return a.size() < b.size();
  // Same letters ignoring case: lower case first.
  for (std::size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return a[i] > b[i];
  return false;
}

bool clipPlays(const Clip& clip) {
  return !flag(clip.disabled);
}

void suppressClip(Clip& clip) {
  clip.disabled = true;
}

std::vector<const Track*> visibleTracks(const Timeline& timeline) {
  std::vector<const Track*> kept;
  for (const Track& t : timeline.tracks)
    if (!flag(t.hidden) && !t.clips.empty()) kept.push_back(&t);

  std::set<std::string> soloKinds;
  for (const Track* t : kept)
    if (flag(t->solo)) soloKinds.insert(kindOf(*t));
  // Kinds without a soloed track are untouched: a soloed text track removes the other text tracks
  // and leaves the video ones.
  std::erase_if(kept,
                [&](const Track* t) { return soloKinds.count(kindOf(*t)) != 0 && !flag(t->solo); });

  std::stable_sort(kept.begin(), kept.end(), [](const Track* a, const Track* b) {
    double za = zOf(*a), zb = zOf(*b);
    if (za != zb) return za < zb;
    return idLess(a->idText(), b->idText());
  });
  return kept;
}

std::vector<const Track*> audibleTracks(const Timeline* timeline) {
  if (!timeline) return {};
  return audibleTracks(*timeline);
}

std::vector<const Track*> audibleTracks(const Timeline& timeline) {
  std::vector<const Track*> sounding;
  for (const Track& t : timeline.tracks)
    if (!flag(t.mute) && holdsAudio(t)) sounding.push_back(&t);
  bool anySolo =
      std::any_of(sounding.begin(), sounding.end(), [](const Track* t) { return flag(t->solo); });
  if (anySolo) std::erase_if(sounding, [](const Track* t) { return !flag(t->solo); });
  return sounding;
}

OutputGate outputGate(const Timeline& timeline) {
  auto drawing = std::make_shared<std::set<const Track*>>();
  auto sounding = std::make_shared<std::set<const Track*>>();
  OutputGate gate;
  for (const Track* t : visibleTracks(timeline)) {
    drawing->insert(t);
    gate.tracks.push_back(t);
  }
  for (const Track* t : audibleTracks(timeline)) {
    sounding->insert(t);
    // Testing against the drawing set keeps a track that both draws and sounds from being listed
    // twice.
    if (!drawing->count(t)) gate.tracks.push_back(t);
  }
  // The sets are held by shared pointer because the function outlives this call, and its copies
  // then share them.
  gate.admits = [drawing, sounding](const Track& track, std::string_view clipKind) {
    return clipKind == "audio" ? sounding->count(&track) != 0 : drawing->count(&track) != 0;
  };
  return gate;
}

}  // namespace rk::timeline

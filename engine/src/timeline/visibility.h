// What plays: whether a track draws, whether it sounds, whether a clip plays at all. This is the
// only reader of `hidden`, `mute`, `solo` and `disabled`; the render plan, the preview scene and
// the preview audio ask here, so what the preview shows and what the export renders cannot
// disagree.
#pragma once
#include <functional>
#include <string_view>
#include <vector>

#include "timeline/model.h"

namespace rk::timeline {

// False only for a clip whose `disabled` is true (absent means enabled).
bool clipPlays(const Clip& clip);
// Marks a render-only copy of a clip as not playing, for a reason the document cannot express
// (media without the stream the render needs). Never on a timeline that is saved.
void suppressClip(Clip& clip);

// The tracks that draw, in compositing order (bottom first). Hidden tracks and tracks without
// clips never draw; solo is scoped to a kind (a track without kind counts as video), and a hidden
// track cannot define the solo set. Order: z ascending (non-number z as 0), ties by id.
std::vector<const Track*> visibleTracks(const Timeline& timeline);

// The tracks that sound: not muted and holding an audio clip, in list order; when any of them is
// soloed, only the soloed ones. Nothing for no timeline.
std::vector<const Track*> audibleTracks(const Timeline* timeline);
std::vector<const Track*> audibleTracks(const Timeline& timeline);

// For a backend that makes picture and sound in one pass: the drawing tracks in compositing
// order, then every sounding track that does not draw. `admits` chooses the rule by clip kind, so
// each medium is governed by its own flag (a muted track is never heard, a hidden one still is).
// Tracks are matched by identity, so the gate is valid while the timeline it was made from lives.
struct OutputGate {
  std::vector<const Track*> tracks;
  std::function<bool(const Track& track, std::string_view clipKind)> admits;
};
OutputGate outputGate(const Timeline& timeline);

// Orders two ids as a person reads them: case-insensitively first, punctuation before digits
// before letters, then lower case before upper case. Shared by the compositing order's tie-break.
bool idLess(std::string_view a, std::string_view b);

}  // namespace rk::timeline

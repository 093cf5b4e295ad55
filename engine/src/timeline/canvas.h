// The canvas: resolving a requested size and frame rate against the current one (the settings
// change and new projects share it), and what a canvas change does to the timeline.
#pragma once
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "timeline/json_value.h"
#include "timeline/model.h"

namespace rk::timeline {

struct AspectPreset {
  std::string_view key;
  int width, height;
};
inline constexpr std::array<AspectPreset, 6> ASPECT = {{{"16:9", 1920, 1080},
                                                        {"9:16", 1080, 1920},
                                                        {"1:1", 1080, 1080},
                                                        {"4:3", 1440, 1080},
                                                        {"2.4:1", 2560, 1080},
                                                        {"9:14", 1080, 1680}}};

struct QualityPreset {
  std::string_view key;
  int shortEdge;
};
inline constexpr std::array<QualityPreset, 4> QUALITY_SHORT = {
    {{"720p", 720}, {"1080p", 1080}, {"2K", 1440}, {"4K", 2160}}};

inline constexpr int MIN_EDGE = 64, MAX_EDGE = 8192, MIN_FPS = 1, MAX_FPS = 120;

struct ResolvedCanvas {
  int width = 0, height = 0, fps = 0;
  std::optional<std::string> note;
};

// A resolved canvas or the sentence that says why the request cannot be met.
struct CanvasResolution {
  std::optional<ResolvedCanvas> canvas;
  std::string error;
};

// Resolves {fps, width, height, aspect_ratio, quality, size?} against the current canvas; an
// omitted field keeps its current value, and `size` (a record) is merged over the flat keys.
// Explicit width+height win over presets; a disagreeing preset is reported in the note, never
// refused, since a refusal there would only make the caller repeat the same conflict.
CanvasResolution resolveCanvas(const JsonValue& args, const CanvasSize& current);

// The reduced ratio "w:h": 1080x1920 -> "9:16", 2560x1080 -> "64:27".
std::string aspectLabel(int width, int height);

// The project-settings edit. A frame-rate change rescales every frame quantity by new/old:
//   30 -> 25 fps:  |0..31||31..62|  ->  |0..26||26..52|
// lengths round to at least one frame and a start never falls before the previous clip's new end,
// so rounding cannot make neighbours overlap. Keyframe times, fades and transition durations scale
// too. A size change touches no clip (positions and scales are canvas-relative).
// Returns {fps, resolution, aspect_ratio, changed, note}; refuses with OpError.
JsonValue setProjectSettings(Timeline& timeline, const JsonValue& args);

}  // namespace rk::timeline

// The video family: video_ask and video_find_moment send a compact silent encode of a local video
// (a library item or a placed clip's source) to a hosted video model ("vision_video") and turn the
// cited times into source seconds, or into project frames when the question was about a clip.
// A windowed question's encode starts at the window, so the model's times are shifted back by the
// window's start before they are reported.
#pragma once
#include "tools/host/registry.h"

namespace rk::tools {

inline constexpr double VIDEO_ANALYSIS_MAX_SECONDS = 1800;
inline constexpr double VIDEO_ANALYSIS_FPS = 4;
inline constexpr int VIDEO_ANALYSIS_HEIGHT = 720;
inline constexpr int VIDEO_MAX_OUTPUT_TOKENS = 2000;

void registerVideoTools(ClientToolRegistry& registry);

}  // namespace rk::tools

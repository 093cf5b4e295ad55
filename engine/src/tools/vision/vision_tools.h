// The vision family: vision_describe, image_ask and find_content ask a hosted vision model about
// still images through the paid proxy ("vision_image"). Images are sent as compact JPEGs;
// find_content cuts tall captures into tiles and maps the model's box back to full pixels.
#pragma once
#include "tools/host/registry.h"

namespace rk::tools {

inline constexpr const char* VISION_IMAGE_MODEL = "gemini-3.1-flash-lite";
inline constexpr int IMAGE_ASK_MAX_IMAGES = 8;

void registerVisionTools(ClientToolRegistry& registry);

}  // namespace rk::tools

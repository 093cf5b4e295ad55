// The curated record of yt-dlp's --dump-single-json output that video_get_metadata answers, and
// the slim record youtube_search attaches to each hit.
#pragma once
#include "lib/json.h"

namespace rk::tools::net {

inline constexpr std::size_t DESCRIPTION_MAX_CHARS = 2000;
inline constexpr std::size_t HEATMAP_MAX_BUCKETS = 10;

Json curateMetadata(const std::string& url, const Json& info);
Json slimMetadata(const Json& curated);

}  // namespace rk::tools::net

// The net family over yt-dlp: youtube_search, video_get_metadata and download_video. Downloads
// land in the project's cache (downloads/<output_name>) and then in the library.
//
//   download_video {url "https://...", output_name "clip.mp4", start_s 30, end_s 10}
//     -> the whole video, with a note that the window was inverted
#pragma once
#include "tools/host/registry.h"

namespace rk::tools {

void registerNetTools(ClientToolRegistry& registry);

}  // namespace rk::tools

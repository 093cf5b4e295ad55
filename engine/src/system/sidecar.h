// The helper programs shipped in `binaries/` beside the executable. The packaged configuration
// lets the editor start exactly these five, with any arguments.
#pragma once
#include <array>
#include <string>
#include <string_view>

namespace rk {

// The browser helper: the brand's sidecar prefix followed by "-browser".
inline constexpr std::string_view BROWSER_BIN = "reelkite-browser";
inline constexpr std::array<std::string_view, 5> SIDECAR_BINS = {"ffmpeg", "ffprobe", "yt-dlp",
                                                                 "whisper-cli", BROWSER_BIN};

struct SidecarResolution {
  bool sidecar = false;  // a packaged helper rather than a name on the search path
  std::string path;      // "binaries/<name>" for a helper, else the name unchanged
};

SidecarResolution resolveSidecar(std::string_view program);

}  // namespace rk

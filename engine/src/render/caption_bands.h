// Burning caption bands onto the running picture of the export's composite.
//
// The subtitle filter of the ffmpeg we ship with codes its colours into YUV with BT.601 whatever
// the picture is: on a BT.709 composite a coloured caption or box came out shifted. There each run
// of bands is burned on the picture recoded to BT.601 and back, a cheap matrix change (a trip
// through RGB cost a 1080p encode a third more CPU), and only on the frames its captions show on:
// every other frame passes untouched.
#pragma once
#include <string>
#include <utility>
#include <vector>

namespace rk::render {

// The filters (no labels) that burn `burns` (a run of subtitle filters joined by ",") onto a
// composite coded in `matrix`, whose captions show on the canvas frames `shown` (each first and
// one past the last).
std::string captionBurn(const std::string& burns,
                        std::vector<std::pair<long long, long long>> shown,
                        const std::string& matrix, int fps);

}  // namespace rk::render

// What the page draws over the monitor's box while the window paints the pictures there.
//
// The window's surface lies over the page, so on its own it would hide everything the page draws
// over the picture: the stage overlay's outline, handles and drag ghost, a menu or a notice that
// reaches the box. While the surface shows pictures the page paints the picture's place in one key
// colour instead of its own (stale) canvas; the window takes the page's pixels over the box each
// time the page repaints there and paints every pixel that is not the key over each picture, so
// whatever the page draws there stays on top without the page naming it.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "shell/monitor_picture.h"

namespace rk::host {

// The colour the page paints the picture's place with while the window's pictures show there
// (rgb(1, 0, 1), a colour no part of the page draws), as a 0x00RRGGBB word.
constexpr std::uint32_t kMonitorKey = 0x010001;

// The page's drawing over the box, in the box's device pixels: 0 where the picture shows, else
// 0xFF000000 | the page's colour.
struct PageLayers {
  int columns = 0, rows = 0;
  std::vector<std::uint32_t> pixels;
  friend bool operator==(const PageLayers&, const PageLayers&) = default;
};

// The layers in `rows` rows of `columns` 32-bit words (`stride` bytes apart) of the page's
// pixels over the box; nothing when every pixel is the key (the picture shows whole).
std::shared_ptr<const PageLayers> pageLayersOf(const std::uint32_t* pixels, int columns, int rows,
                                               int stride);

// The picture with the layers painted over it, as 0x00RRGGBB words (`alpha` or-ed into each, for a
// 32-bit window), into `out` (columns × rows of the picture). Layers are matched pixel for pixel
// from the top-left corner; a picture a pixel larger than them keeps its own pixels there.
void composeLayers(const MonitorPicture& picture, const PageLayers& layers, std::uint32_t alpha,
                   std::vector<std::uint32_t>& out);

}  // namespace rk::host

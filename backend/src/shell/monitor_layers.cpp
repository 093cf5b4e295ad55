/*
 * Splits a block of page pixels into what the page drew and what is key colour, then lays the
 * drawn part over a picture. pageLayersOf marks each pixel as 0 or as an opaque page colour, and
 * composeLayers goes by that mark alone, without looking at the key. Neither function keeps state,
 * so one set of layers can serve many pictures.
 */
#include "shell/monitor_layers.h"

#include <algorithm>
#include <cstddef>

namespace rk::host {

std::shared_ptr<const PageLayers> pageLayersOf(const std::uint32_t* pixels, int columns, int rows,
                                               int stride) {
  if (columns <= 0 || rows <= 0) return nullptr;
  auto layers = std::make_shared<PageLayers>();
  layers->columns = columns;
  layers->rows = rows;
  layers->pixels.resize(std::size_t(columns) * std::size_t(rows));
  bool any = false;
  for (int y = 0; y < rows; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(
        reinterpret_cast<const unsigned char*>(pixels) + std::size_t(y) * std::size_t(stride));
    std::uint32_t* out = layers->pixels.data() + std::size_t(y) * std::size_t(columns);
    for (int x = 0; x < columns; ++x) {
      const std::uint32_t colour = row[x] & 0xffffffu;
      const bool page = colour != kMonitorKey;
      // The top byte keeps a black page pixel apart from a see-through one: black is stored as
      // 0xff000000, the key 0x010001 as 0.
      out[x] = page ? 0xff000000u | colour : 0;
      any = any || page;
    }
  }
  if (!any) return nullptr;
  return layers;
}

void composeLayers(const MonitorPicture& picture, const PageLayers& layers, std::uint32_t alpha,
                   std::vector<std::uint32_t>& out) {
  out.resize(picture.pixels.size());
  const int columns = std::min(picture.columns, layers.columns);
  for (int y = 0; y < picture.rows; ++y) {
    const std::uint32_t* from = picture.pixels.data() + std::size_t(y) * picture.columns;
    std::uint32_t* to = out.data() + std::size_t(y) * picture.columns;
    const std::uint32_t* over =
        y < layers.rows ? layers.pixels.data() + std::size_t(y) * layers.columns : nullptr;
    for (int x = 0; x < picture.columns; ++x) {
      const std::uint32_t page = over && x < columns ? over[x] : 0;
      // The mask strips the 0xff mark, leaving the top byte to alpha.
      to[x] = (page != 0 ? page & 0xffffffu : from[x]) | alpha;
    }
  }
}

}  // namespace rk::host

// find_content's geometry and answer parsing: how a tall capture is cut into tiles the vision
// model can read, and how the model's tile-relative box maps back to the full image.
#pragma once
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "lib/json.h"

namespace rk::tools::vision {

inline constexpr int FIND_TARGET_WIDTH = 1500;
inline constexpr int FIND_MAX_TILES = 8;
inline constexpr int FIND_TILE_HEIGHT = 3000;

// 1 up to 1500 pixels wide, else max(2, round(width / 1500)).
int downsampleFactor(int width);

struct TileSpan {
  int y0 = 0;
  int height = 0;
};
// Tiles over a height: 3000 rows each while that needs at most 8, else 8 of ceil(H / 8).
std::vector<TileSpan> tileSpans(int height);

struct TileAnswer {
  int tile = 0;                    // 1-based
  std::array<long long, 4> box{};  // y_min, x_min, y_max, x_max in 0..1000
  std::string label;
  std::string contents;
};
// The model's answer (fenced or not, an object or a one-item list); nothing when unparseable.
std::optional<TileAnswer> parseTileAnswer(const std::string& text);

struct Box {
  long long x = 0, y = 0, w = 0, h = 0;
};
// The tile box in the full image's pixels.
Box mapTileBox(const TileAnswer& answer, const TileSpan& tile, int dsWidth, int factor,
               int fullWidth, int fullHeight);

std::string tilePrompt(int nTiles, const std::string& task);

}  // namespace rk::tools::vision

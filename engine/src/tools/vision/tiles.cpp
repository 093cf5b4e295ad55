/*
 * Cuts a tall image into horizontal bands for a vision model and turns the model's answer back
 * into a pixel box. The width gives a shrink factor, the shrunken height gives the bands, and the
 * prompt tells the model how to name a band and a box inside it. The reply is then parsed and
 * mapped through the same band and factor, so the values used for cutting must be the ones used
 * for mapping.
 */
#include "tools/vision/tiles.h"

#include <algorithm>
#include <cmath>

#include "store/paths.h"

namespace rk::tools::vision {

int downsampleFactor(int width) {
  if (width <= FIND_TARGET_WIDTH) return 1;
  // Widths from 1501 to 2249 round to 1, which would leave the image unshrunk, so 2 is the floor;
  // 4000 / 1500 = 2.67 gives 3.
  return std::max(2, static_cast<int>(std::lround(static_cast<double>(width) / FIND_TARGET_WIDTH)));
}

std::vector<TileSpan> tileSpans(int height) {
  std::vector<TileSpan> out;
  if (height <= 0) return out;
  const int natural = std::max(1, (height + FIND_TILE_HEIGHT - 1) / FIND_TILE_HEIGHT);
  // A height of 24000 needs 8 tiles and keeps 3000 rows each. At 24001 it would need 9, so the
  // tile height becomes ceil(24001 / 8) = 3001 and the last tile holds the remaining 2994 rows.
  const int tileHeight =
      natural <= FIND_MAX_TILES ? FIND_TILE_HEIGHT : (height + FIND_MAX_TILES - 1) / FIND_MAX_TILES;
  for (int y = 0; y < height; y += tileHeight) {
    out.push_back({y, std::min(height, y + tileHeight) - y});
  }
  return out;
}

std::optional<TileAnswer> parseTileAnswer(const std::string& raw) {
  std::string text = trim(raw);
  // Drops the opening fence line with its language tag, then everything from the last fence on.
  if (text.rfind("```", 0) == 0) {
    const auto nl = text.find('\n');
    text = nl == std::string::npos ? "" : text.substr(nl + 1);
    const auto close = text.rfind("```");
    if (close != std::string::npos) text = text.substr(0, close);
    text = trim(text);
  }
  Json value = Json::parse(text, nullptr, false);
  if (value.is_discarded()) {
    // A second try for JSON wrapped in prose: the span from the first opening brace to the last
    // closing one is parsed alone.
    const auto a = text.find('{');
    const auto b = text.rfind('}');
    if (a == std::string::npos || b == std::string::npos || b < a) return std::nullopt;
    value = Json::parse(text.substr(a, b - a + 1), nullptr, false);
    if (value.is_discarded()) return std::nullopt;
  }
  if (value.is_array()) {
    if (value.empty()) return std::nullopt;
    value = value[0];
  }
  if (!value.is_object() || !value.contains("tile") || !value["tile"].is_number()) {
    return std::nullopt;
  }
  const Json* box = nullptr;
  // The first key present wins; if its value is malformed the answer is rejected and the later
  // names are not tried.
  for (const char* key : {"box_2d", "bbox", "box"}) {
    if (value.contains(key)) {
      box = &value[key];
      break;
    }
  }
  if (!box || !box->is_array() || box->size() != 4) return std::nullopt;
  TileAnswer out;
  for (std::size_t i = 0; i < 4; ++i) {
    if (!(*box)[i].is_number()) return std::nullopt;
    out.box[i] = std::llround((*box)[i].get<double>());
  }
  out.tile = static_cast<int>(std::lround(value["tile"].get<double>()));
  out.contents = textOf(value, "contents");
  out.label = trim(textOf(value, "label")).substr(0, 120);
  return out;
}

Box mapTileBox(const TileAnswer& a, const TileSpan& tile, int dsWidth, int factor, int fullWidth,
               int fullHeight) {
  // Box values are thousandths of the tile, with y before x. For dsWidth 1500, factor 2, a tile at
  // y0 3000 with 3000 rows and box {100, 200, 300, 600}: x = 300, y = 3000 + 300 = 3300, w = 600,
  // h = 600, so the full-image box is 600, 6600, 1200, 1200.
  const double x = a.box[1] / 1000.0 * dsWidth;
  const double y = tile.y0 + a.box[0] / 1000.0 * tile.height;
  const double w = (a.box[3] - a.box[1]) / 1000.0 * dsWidth;
  const double h = (a.box[2] - a.box[0]) / 1000.0 * tile.height;
  Box b;
  b.x = std::clamp<long long>(std::llround(x * factor), 0, fullWidth);
  b.y = std::clamp<long long>(std::llround(y * factor), 0, fullHeight);
  // Edges given in reverse order end as a zero size, not a negative one.
  b.w = std::max<long long>(0, std::llround(w * factor));
  b.h = std::max<long long>(0, std::llround(h * factor));
  return b;
}

// The key names and the box order asked for here are what parseTileAnswer and mapTileBox read, so
// they have to change together. The "absent" answer is parsed like any other and maps to an empty
// box labelled "not found".
std::string tilePrompt(int n, const std::string& task) {
  const std::string N = std::to_string(n);
  return "You are shown " + N +
         " numbered image tiles sliced vertically, in order, from ONE full-page web screenshot "
         "(tile 1 is the top of the page, tile " +
         N + " is the bottom).\n\nTASK: " + task +
         "\n\nReturn ONLY a JSON object with these keys:\n"
         "- \"tile\": the 1-based number of the tile that holds the target\n"
         "- \"box_2d\": [y_min, x_min, y_max, x_max] normalised 0-1000 within THAT tile (top-left "
         "is 0,0; this is not [x, y, w, h])\n"
         "- \"label\": one short phrase naming the region\n"
         "- \"contents\": the region's text quoted verbatim in straight double quotes in reading "
         "order, with non-text elements as short bracketed notes, under about 600 characters; "
         "invent nothing\n"
         "When the target spans several tiles, pick the single best tile. Keep the box tight. "
         "When the target is absent, answer tile=1, box_2d=[0,0,0,0], empty contents and label "
         "\"not found\". JSON only: no prose, no markdown.";
}

}  // namespace rk::tools::vision

// Where a watermark picture is visible, so the export can overlay only that part of it.
//
// The packaged watermark is a full frame that is transparent but for a small mark. Overlaid whole,
// it is blended into every pixel of every frame for nothing: where its alpha is 0 the frame stays
// as it was. The export reads the picture's alpha once (through ffmpeg, as a grey map of '0' and
// '1' characters) and overlays a crop around the mark at the same place.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rk::render {

struct PixelBox {
  int x = 0, y = 0, w = 0, h = 0;
  friend bool operator==(const PixelBox&, const PixelBox&) = default;
};

// A picture's size and the smallest box that holds every pixel whose alpha is above 0.
struct VisibleExtent {
  int imageW = 0, imageH = 0;
  PixelBox visible;
  friend bool operator==(const VisibleExtent&, const VisibleExtent&) = default;
};

// The ffmpeg arguments that write the picture's alpha to standard output as a binary PGM whose
// samples are the characters '1' (alpha above 0) and '0' (transparent).
std::vector<std::string> alphaMapArgs(const std::string& path);

// The extent read from that output; nothing when it is not such a map or no pixel is visible.
std::optional<VisibleExtent> visibleExtent(std::string_view alphaMap);

// The part of the watermark to overlay once it is scaled to an output of outW x outH: the visible
// box in output pixels, widened by the reach of the scaler (when the sizes differ) and of the
// colour subsampling the overlay converts it with, on even coordinates and inside the frame.
// Every pixel outside it is transparent after the scale, so overlaying only this part at its
// place gives the same frame.
PixelBox overlayCrop(const VisibleExtent& extent, int outW, int outH);

}  // namespace rk::render

#include "render/colour_conform.h"

#include <algorithm>

#include "render/json_read.h"

namespace rk::render {

namespace {

bool worksInRgb(const std::string& filter) {
  for (const char* name : {"colorbalance=", "curves=", "lut3d=", "colorlevels=", "vibrance=",
                           "colortemperature=", "exposure="})
    if (filter.starts_with(name)) return true;
  return false;
}

// The colour filter's name of a matrix.
std::string colourSpaceName(const std::string& matrix) {
  if (matrix == "bt601") return "bt470bg";
  if (matrix == "bt2020") return "bt2020ncl";
  return matrix;
}

}  // namespace

std::optional<SourceColour> sourceColourOf(const Json& video) {
  if (!video.is_object()) return std::nullopt;
  SourceColour c;
  const std::string* space = textAt(video, "color_space");
  const std::string s = space ? *space : "";
  if (s == "bt709")
    c.matrix = "bt709";
  else if (s == "smpte170m" || s == "bt470bg")
    c.matrix = "bt601";
  else if (s == "fcc" || s == "smpte240m")
    c.matrix = s;
  else if (s == "bt2020nc" || s == "bt2020c")
    c.matrix = "bt2020";
  const std::string* format = textAt(video, "pix_fmt");
  const std::string pix = format ? *format : "";
  const std::string* range = textAt(video, "color_range");
  c.fullRange = (range && *range == "pc") || pix.starts_with("yuvj");
  c.rgb = pix.find("rgb") != std::string::npos || pix.find("bgr") != std::string::npos ||
          pix.starts_with("gbr") || pix == "pal8";
  c.alpha = pix.starts_with("yuva") || pix.starts_with("gbrap") || pix.starts_with("ya") ||
            pix.starts_with("rgba") || pix.starts_with("bgra") || pix.starts_with("argb") ||
            pix.starts_with("abgr") || pix == "pal8";
  c.width = static_cast<int>(numberAt(video, "width").value_or(0));
  c.height = static_cast<int>(numberAt(video, "height").value_or(0));
  return c;
}

bool isHdDelivery(int w, int h) {
  return std::max(w, h) >= 1280 || std::min(w, h) >= 720;
}

std::string codingMatrix(int w, int h) {
  return isHdDelivery(w, h) ? "bt709" : "bt601";
}

std::string ownMatrix(const SourceColour& source) {
  if (!source.matrix.empty()) return source.matrix;
  return codingMatrix(source.width, source.height);
}

// Limited-range YUV recoded from one matrix to another and nothing else: the same primaries and
// transfer on both sides, so the colour filter converts no gamut. The scaler's direct way from one
// matrix to the other lost up to six levels (BT.709 red 199,49,40 came out 196,47,34).
std::string matrixChange(const std::string& from, const std::string& to) {
  return "colorspace=ispace=" + colourSpaceName(from) +
         ":iprimaries=bt709:itrc=bt709:irange=tv:space=" + colourSpaceName(to) +
         ":primaries=bt709:trc=bt709:range=tv";
}

// Left to itself the first scale keeps the source's coding, and the composite is then read with
// the delivery's tags (an SD BT.601 clip on an HD canvas shifted colour). Nothing when the source
// already is coded so, which is the common case and costs no conversion.
//
// Another matrix is changed by the colour filter, which keeps the levels (the scaler's direct way
// from one YUV matrix to another changes only the range and lost up to six, and one through RGB
// loses up to two in its chroma). The filter takes neither odd sizes nor alpha, so it runs on the
// coded frame, before an anamorphic frame is widened to its shown size (655 or 785 wide for DV),
// cut to even sizes should a coded frame be odd; a full-range frame is handed to it as it is, its
// range named. A frame with alpha changes matrix through planar RGB at 16 bits instead, which
// keeps the alpha plane.
Recoding sourceRecoding(const std::optional<SourceColour>& source, const std::string& matrix) {
  if (!source) return {};
  const std::string yuv = source->alpha ? "yuva420p" : "yuv420p";
  if (source->rgb) return {"", ":out_color_matrix=" + matrix + ":out_range=tv,format=" + yuv};
  const std::string own = ownMatrix(*source);
  if (own == matrix && !source->fullRange) return {};
  // A full-range format (yuvj420p) would carry the full range on past the scale.
  if (own == matrix)
    return {"", ":in_color_matrix=" + own + ":out_color_matrix=" + matrix +
                    ":in_range=pc:out_range=tv,format=" + yuv};
  const std::string range = source->fullRange ? "pc" : "tv";
  if (source->alpha)
    return {"", ":in_color_matrix=" + own + ":in_range=" + range +
                    ",format=gbrap16le,scale=out_color_matrix=" + matrix +
                    ":out_range=tv,format=yuva420p"};
  std::string before = "crop=w='trunc(iw/2)*2':h='trunc(ih/2)*2',";
  // Relabelled, not converted: a conversion to a limited-range format would change the range
  // before the filter does.
  if (source->fullRange) before += "scale=in_range=pc:out_range=pc,format=yuv420p,";
  std::string change = matrixChange(own, matrix);
  if (source->fullRange) change.replace(change.find(":irange=tv"), 10, ":irange=pc");
  return {before + change + ",", ""};
}

std::string pictureCoding(const std::string& matrix) {
  return ":out_color_matrix=" + matrix + ":out_range=tv,format=yuva420p";
}

// The conversions ffmpeg inserts read a picture's tag going in and code BT.601 coming out, which
// re-coded a BT.709 picture even at neutral settings.
std::vector<std::string> codedLooks(const std::vector<std::string>& looks,
                                    const std::string& matrix) {
  std::vector<std::string> out;
  bool inRgb = false;
  for (const std::string& look : looks) {
    const bool rgb = worksInRgb(look);
    if (rgb && !inRgb)
      out.push_back("scale=in_color_matrix=" + matrix + ":in_range=tv,format=gbrap");
    if (!rgb && inRgb)
      out.push_back("scale=out_color_matrix=" + matrix + ":out_range=tv,format=yuva420p");
    inRgb = rgb;
    out.push_back(look);
  }
  if (inRgb) out.push_back("scale=out_color_matrix=" + matrix + ":out_range=tv,format=yuva420p");
  return out;
}

// Left to ffmpeg, a conversion reads the frame's tag, which a video recoded into the composite's
// matrix still carries from its source. At 16 bits: the blend formulas amplify what 8-bit RGB lost
// on the way in (an overlay was off by up to six levels).
std::string blendIntoRgb(const std::string& matrix) {
  return "scale=in_color_matrix=" + matrix + ":in_range=tv,format=gbrap16le";
}

std::string blendOutOfRgb(const std::string& matrix) {
  return "scale=out_color_matrix=" + matrix + ":out_range=tv,format=yuva420p";
}

}  // namespace rk::render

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
std::string sourceRecoding(const std::optional<SourceColour>& source, const std::string& matrix) {
  if (!source) return "";
  if (source->rgb) return ":out_color_matrix=" + matrix + ":out_range=tv,format=yuva420p";
  const std::string own = ownMatrix(*source);
  if (own == matrix && !source->fullRange) return "";
  // A full-range format (yuvj420p) would carry the full range on past the scale.
  if (source->fullRange)
    return ":in_color_matrix=" + own + ":out_color_matrix=" + matrix +
           ":in_range=pc:out_range=tv,format=yuv420p";
  return "," + matrixChange(own, matrix);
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
// matrix still carries from its source.
std::string blendIntoRgb(const std::string& matrix) {
  return "scale=in_color_matrix=" + matrix + ":in_range=tv,format=gbrap";
}

std::string blendOutOfRgb(const std::string& matrix) {
  return "scale=out_color_matrix=" + matrix + ":out_range=tv,format=yuva420p";
}

}  // namespace rk::render

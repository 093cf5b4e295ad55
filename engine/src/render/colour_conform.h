// How the export's pictures are coded on their way through the composite: which matrix the
// composite uses, how each source is brought into it, and how the stages that work in RGB (looks,
// blends) and the delivery's size change keep the coding the output is tagged with.
//
// The composite is limited-range YUV in one matrix: BT.709 from 1280x720 up, BT.601 below
// (`isHdDelivery`). Every conversion into or out of RGB names that matrix and range, because the
// conversions ffmpeg inserts by itself read a picture's tag going in and code BT.601 coming out.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lib/json.h"

namespace rk::render {

// How a video source is coded, from its probe record: the matrix its tags name ("bt709", "bt601",
// "fcc", "smpte240m", "bt2020"; empty when untagged), its range, whether it is stored as RGB, its
// shown size, and whether its pictures carry an alpha plane.
struct SourceColour {
  std::string matrix;
  bool fullRange = false;
  bool rgb = false;
  int width = 0, height = 0;
  bool alpha = false;
};
// The probe record's `video` part read as a SourceColour; nothing when it is not one.
std::optional<SourceColour> sourceColourOf(const Json& video);
using ColourLookup = std::function<std::optional<SourceColour>(const std::string& path)>;
// The matrix a video's values are in: its tag, else BT.709 from HD sizes on and BT.601 below (as
// the preview has always read untagged video).
std::string ownMatrix(const SourceColour& source);

// Whether a delivery of this size is HD (BT.709): 1280 wide or 720 tall, either way round. The
// preview reads the same rule from testdata/colour/hd_rule.json's cases.
bool isHdDelivery(int w, int h);
// The matrix a composite or delivery of this size is coded with: "bt709" or "bt601".
std::string codingMatrix(int w, int h);

// Limited-range YUV recoded from one matrix to another by the colour filter (even sizes, no
// alpha): the filter's statement.
std::string matrixChange(const std::string& from, const std::string& to);

// How a video's frames are brought into `matrix` and limited range around its first scale (the
// one that widens an anamorphic frame to its shown size): filters before that scale (each
// followed by ","), and what follows the scale's own options (inside it, when it starts with ":").
// Both empty when the source already is coded so, or is unknown.
struct Recoding {
  std::string before, inside;
};
Recoding sourceRecoding(const std::optional<SourceColour>& source, const std::string& matrix);
// The same for a still picture (a still clip, the watermark), whose reader gives RGB or YUV of its
// own: inside its scale.
std::string pictureCoding(const std::string& matrix);

// The look filters with every run of those that work in RGB taken there and back explicitly in
// `matrix`.
std::vector<std::string> codedLooks(const std::vector<std::string>& looks,
                                    const std::string& matrix);

// A blend's two sides into the planar RGB the blend runs in, and its result back, in `matrix`.
std::string blendIntoRgb(const std::string& matrix);
std::string blendOutOfRgb(const std::string& matrix);

}  // namespace rk::render

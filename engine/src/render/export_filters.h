// A clip's stored look as encoder filter texts for the export graph: the colour grade and the video
// effect list of a picture layer, the glow sub-graph's numbers, and an audio clip's effect chain.
// Stored values were already checked and clamped by the effect registry; the fallbacks here apply
// only to parameters a record leaves out.
//
// Nothing authored by a person or a model reaches the graph as free text: a custom effect must be
// one filter from a fixed list with numeric options, a chroma colour must be hex, and a LUT path is
// quoted for both levels of the graph's parsing and must name an existing file.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.h"

namespace rk::render {

// Answers whether a LUT file exists; the export checks before it names one in the graph. Empty
// means the file system is asked.
using FileCheck = std::function<bool(const std::string& path)>;

// The grade filters, in the fixed order exposure .. LUT. A LUT whose file is missing is left out
// with a warning; one that is named is added to `reads` when given.
std::vector<std::string> gradeFilters(const Json& color, const FileCheck& lutExists,
                                      std::vector<std::string>& warnings,
                                      std::vector<std::string>* reads = nullptr);

// The video effect filters, in list order. Unknown types and refused custom filters only warn.
std::vector<std::string> effectFilters(const Json& effects, const std::string& clipId,
                                       std::vector<std::string>& warnings);

struct GlowLook {
  double sigma = 0, opacity = 0;
};
// The clip's glow (its `glow` value, else its first `glow` effect entry), or nothing.
std::optional<GlowLook> glowOf(const Json& glow, const Json& effects);

// The audio effect filters in the fixed order clean, tone, dynamics, space, balance, loudness.
std::vector<std::string> audioEffectFilters(const Json& audioEffects);

// A value quoted for both levels of ffmpeg's graph parsing (the graph's own tokens, then the
// filter's options), so a path with quotes, colons, commas or brackets stays one value.
std::string quoteFilterValue(std::string_view value);

// x with `decimals` decimals, never "-0.0000" for zero.
std::string fixed(double x, int decimals);
// "+n", "-n", or nothing for 0: a term added to an expression.
std::string signedTerm(long long n);

}  // namespace rk::render

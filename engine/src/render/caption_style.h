// How a caption looks: style and animation presets, the five packaged families, type sizes, and
// the resolution of a text clip (seconds view) into the constraints both backends draw from. Line
// breaking stays with each backend, in its own glyph metrics.
#pragma once
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.h"

namespace rk::render {

// The only families the exporter can resolve; any other name would fall back to a
// machine-dependent font, so captions never name one.
inline constexpr std::array<std::string_view, 5> BUNDLED_FONTS = {"Anton", "Bebas Neue", "Oswald",
                                                                  "Playfair Display", "Poppins"};

struct Outline {
  double widthPx = 0;
  std::string color;
};
struct Shadow {
  double depthPx = 0;
  std::string color;
};
struct Box {
  std::string color;
  double opacity = 1;
  double paddingPx = 0;
};
struct EntranceMotion {
  std::string kind;  // pop | slide-up | slide-left
  double ms = 0;
};
struct Emphasis {
  std::string kind;  // pop | color | highlight | box-invert
  std::string color;
  int scalePct = 120;
};
struct TextChunk {
  std::string text;
  double relInSec = 0, relOutSec = 0;
  bool emphasis = false;
};
struct KaraokeWord {
  std::string word;
  int durCs = 0;
};

struct ResolvedRun {
  std::string text, font;
  int sizePx = 0;
  std::string color;
  bool bold = false, italic = false, underline = false, strike = false;
  std::optional<int> weight;
  std::optional<Outline> outline;
  bool emphasis = false;
};

struct ResolvedText {
  std::string text;  // case applied
  std::string font;
  int sizePx = 0;
  std::string color;
  std::string align = "center";
  bool bold = false, italic = false, underline = false, strike = false;
  std::optional<int> weight;
  double spacingPx = 0;
  double fadeInMs = 0, fadeOutMs = 0;
  std::optional<EntranceMotion> entranceMotion;
  std::optional<Outline> outline;  // never with a box
  std::optional<Shadow> shadow;
  std::optional<Box> box;
  bool hasPos = false;
  int cxPx = 0, cyPx = 0, wPx = 1, hPx = 0;
  int safeMarginXPx = 0, safeMarginYPx = 0;
  bool hardBreaks = false;
  std::optional<std::vector<TextChunk>> chunks;
  std::optional<Emphasis> emphasis;
  std::optional<std::vector<KaraokeWord>> karaoke;
  bool karaokeReveal = false;
  std::optional<std::vector<ResolvedRun>> runs;
  std::string rawAss;
  Json rawStyle = Json::object();
};

// A packaged family for any requested name: exact, then case- and blank-insensitive; "Poppins"
// otherwise.   "bebasneue" -> "Bebas Neue", "Impact" -> "Poppins"
std::string clampFont(const Json& requested);

// The animation record merged over its preset; a non-record reads as an empty record.
Json mergeAnimation(const Json& animation);

// A style record merged over its preset (`style.preset`); every field the style states wins.
Json mergeStyle(const Json& style);

// Type size in pixels: numeric fontsize, numeric size, a size tier (s m l xl) of the canvas
// height, else the fallback.
double resolveSizePx(const Json& style, double canvasHeight, double fallback);

// The resolved look of a text clip in the seconds view on a canvas of w x h.
ResolvedText resolveText(const Json& clip, int canvasW, int canvasH);

Json toJson(const ResolvedText& text);

}  // namespace rk::render

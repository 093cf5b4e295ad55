// Caption subtitle files: resolved caption lines plus the canvas size in, the text of one styled
// subtitle file (script type v4.00+) out, burned in by the encoder's `ass` filter, which wraps,
// aligns and honours margins the way the render plan describes.
//
// Caption text is user or model data. Every text that reaches a file - the caption, its runs, its
// karaoke words and the clip's raw_ass - is escaped so it can only be drawn: a backslash can form
// no command, a brace opens no override block, and a line break becomes a drawn break ("\N"), never
// a new line of the file.
#pragma once
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "render/caption_style.h"

namespace rk::render {

struct CaptionSpec {
  std::string text;    // already cased
  std::string rawAss;  // when not blank, the whole dialogue text (escaped like any text)
  std::string font;
  double sizePx = 0;
  std::string color;
  std::string align = "center";
  bool bold = false, italic = false, underline = false, strike = false;
  std::optional<int> weight;
  double spacingPx = 0;
  double scalePct = 100;
  double fadeInMs = 0, fadeOutMs = 0;
  std::optional<EntranceMotion> entranceMotion;
  std::optional<std::vector<KaraokeWord>> karaoke;
  std::string highlightColor;
  bool karaokeReveal = false;
  std::optional<std::vector<ResolvedRun>> runs;
  std::optional<Emphasis> emphasisSpec;
  std::optional<Outline> outline;
  std::optional<Shadow> shadow;
  std::optional<Box> box;
  double cxPx = 0, cyPx = 0, wPx = 0;
  double startSec = 0, endSec = 0;
};

// The packaged caption fonts: family and file name in the fonts folder.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 5> FONT_FILES = {{
    {"Anton", "Anton-Regular.ttf"},
    {"Bebas Neue", "BebasNeue-Regular.ttf"},
    {"Oswald", "Oswald-VF.ttf"},
    {"Playfair Display", "PlayfairDisplay-VF.ttf"},
    {"Poppins", "Poppins-Regular.ttf"},
}};

// The other script subsets each face's package ships, one file each beside the face's own (Latin)
// file, so that "Zażółć" or "Привет" stay in the chosen face: libass takes a glyph the first file
// lacks from another file of the same family. packaging/fonts/fonts.cmake installs every subset
// under these names. No face ships Greek; Greek text is drawn by the system's fallback font.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 12> FONT_SUBSET_FILES = {
    {
        {"Anton", "Anton-Regular-latin-ext.ttf"},
        {"Anton", "Anton-Regular-vietnamese.ttf"},
        {"Bebas Neue", "BebasNeue-Regular-latin-ext.ttf"},
        {"Oswald", "Oswald-VF-cyrillic.ttf"},
        {"Oswald", "Oswald-VF-cyrillic-ext.ttf"},
        {"Oswald", "Oswald-VF-latin-ext.ttf"},
        {"Oswald", "Oswald-VF-vietnamese.ttf"},
        {"Playfair Display", "PlayfairDisplay-VF-cyrillic.ttf"},
        {"Playfair Display", "PlayfairDisplay-VF-latin-ext.ttf"},
        {"Playfair Display", "PlayfairDisplay-VF-vietnamese.ttf"},
        {"Poppins", "Poppins-Regular-devanagari.ttf"},
        {"Poppins", "Poppins-Regular-latin-ext.ttf"},
    }};

// The lines of one caption clip shown from inSec to outSec (phrase chunks, karaoke, or one line).
std::vector<CaptionSpec> captionLines(const ResolvedText& text, double inSec, double outSec);

// The packaged font files of the families the lines name (their own font and their runs' fonts),
// every subset file included, sorted.
std::vector<std::string> fontFilesFor(const std::vector<CaptionSpec>& lines);

// The file text of one caption band on a canvas of w x h.
std::string buildBandAss(const std::vector<CaptionSpec>& specs, int w, int h);

// "&HBBGGRR&" (inline fill colour); anything unparseable is white.
std::string assColour(std::string_view colour);
// "&HAABBGGRR" (style colour); eight hex digits carry their own alpha.
std::string assColourFull(std::string_view colour, double opacity = 1);
// "H:MM:SS.cc"; negative times are 0.
std::string assTime(double seconds);
// Text that can only be drawn: "\" + U+200B, "\{", "\}", "\N" for every line break, a space for
// a tab, and no other control character.
std::string assEscape(std::string_view text);
// An integer as it is; anything else with at most three decimals.
std::string assNumber(double x);

}  // namespace rk::render

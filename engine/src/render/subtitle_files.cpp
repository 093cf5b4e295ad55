/*
 * Turns resolved caption styling into the text of a v4.00+ subtitle file, in two passes.
 * captionLines first flattens a clip into CaptionSpec lines, each with its own times and emphasis.
 * buildBandAss then reduces each line to a style row, shared between lines whose rows are equal,
 * and appendDialogues writes its events with inline tags for whatever the style cannot say. The
 * formatting helpers at the end are used by both the style and the event code, so the two agree on
 * numbers and colours. Nothing is kept between calls except the constant colour table.
 */
#include "render/subtitle_files.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>

#include "render/json_read.h"

namespace rk::render {

namespace {

// Built once, on the first call. The keys are lower-case, so a lookup only matches text that has
// already been lowered, as hexDigits does.
const std::map<std::string, std::string>& colourNames() {
  static const std::map<std::string, std::string> names = {
      {"white", "ffffff"}, {"black", "000000"},   {"red", "ff0000"},     {"green", "008000"},
      {"lime", "00ff00"},  {"blue", "0000ff"},    {"yellow", "ffff00"},  {"cyan", "00ffff"},
      {"aqua", "00ffff"},  {"magenta", "ff00ff"}, {"fuchsia", "ff00ff"}, {"gray", "808080"},
      {"grey", "808080"},  {"silver", "c0c0c0"},  {"orange", "ffa500"}};
  return names;
}

bool allHex(const std::string& s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

// Lower-case hex digits of a colour text: a leading "#" dropped, else a colour name mapped, three
// digits expanded. The caller checks the length.
std::string hexDigits(std::string_view colour) {
  std::string s = trim(std::string(colour));
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Names are looked up only without a "#": "red" gives "ff0000", while "#red" stays "red", fails
  // the hex test and ends as the empty string.
  if (!s.empty() && s[0] == '#') {
    s.erase(0, 1);
  } else if (auto it = colourNames().find(s); it != colourNames().end()) {
    s = it->second;
  }
  // "#fa0" becomes "ffaa00". The hex test keeps an unknown three-letter word from being doubled.
  if (s.size() == 3 && allHex(s)) s = {s[0], s[0], s[1], s[1], s[2], s[2]};
  return allHex(s) ? s : "";
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// "BBGGRR" from "rrggbb".
std::string bgr(const std::string& rgb) {
  // Needs exactly six digits, which the callers ensure by falling back to white first. "ffa500"
  // becomes "00A5FF".
  return upper(rgb.substr(4, 2) + rgb.substr(2, 2) + rgb.substr(0, 2));
}

std::string intText(double x) {
  return std::to_string(static_cast<long long>(roundHalfUp(x)));
}

// Numpad-style anchors of the middle row: 4 is left, 5 centre, 6 right. Any other align text is
// centred. The style row and the \an tag both use this, so they cannot disagree.
int anchorOf(const std::string& align) {
  return align == "left" ? 4 : align == "right" ? 6 : 5;
}

struct Placement {
  int anchor;
  long long x, y;
  long long margin;
};

// The anchor point lies on the edge the text aligns to, so x moves from the centre by half the
// width. With cxPx 540 and wPx 800, "left" gives x 140. On a 1080 canvas the margin is (1080 -
// 800) / 2 = 140 on each side, which sets the wrap width; it stops at 0 when the box is wider than
// the canvas.
Placement placementOf(const CaptionSpec& s, int canvasW) {
  Placement p;
  p.anchor = anchorOf(s.align);
  double x = s.align == "left"    ? s.cxPx - s.wPx / 2
             : s.align == "right" ? s.cxPx + s.wPx / 2
                                  : s.cxPx;
  p.x = static_cast<long long>(roundHalfUp(x));
  p.y = static_cast<long long>(roundHalfUp(s.cyPx));
  p.margin = std::max(0LL, static_cast<long long>(roundHalfUp((canvasW - s.wPx) / 2)));
  return p;
}

// Gives either \move or \pos, not both, as an event takes only one of them. A slide starts away
// from the final place and ends on it: y grows downwards, so "slide-up" at size 50 and y 900 moves
// from 960 to 900. Other motion kinds, or entrance false, give the fixed position.
std::string positionTag(const CaptionSpec& s, const Placement& p, bool entrance) {
  std::string x = std::to_string(p.x), y = std::to_string(p.y);
  if (entrance && s.entranceMotion &&
      (s.entranceMotion->kind == "slide-up" || s.entranceMotion->kind == "slide-left")) {
    long long dx = s.entranceMotion->kind == "slide-left"
                       ? static_cast<long long>(roundHalfUp(0.25 * s.wPx))
                       : 0;
    long long dy = s.entranceMotion->kind == "slide-up"
                       ? static_cast<long long>(roundHalfUp(1.2 * s.sizePx))
                       : 0;
    return "\\move(" + std::to_string(p.x + dx) + "," + std::to_string(p.y + dy) + "," + x + "," +
           y + ",0," + intText(s.entranceMotion->ms) + ")";
  }
  return "\\pos(" + x + "," + y + ")";
}

// Starts at 60% and grows to the line's own scale, so an emphasised line ends enlarged instead of
// falling back to 100. It must come after emphasisScaleTag in the block: the later \fscx wins, and
// the other order would lose the small start.
std::string popTag(const CaptionSpec& s) {
  if (!s.entranceMotion || s.entranceMotion->kind != "pop") return "";
  std::string scale = intText(s.scalePct);
  return "\\fscx60\\fscy60\\t(0," + intText(s.entranceMotion->ms) + ",\\fscx" + scale + "\\fscy" +
         scale + ")";
}

std::string emphasisScaleTag(const CaptionSpec& s) {
  if (s.scalePct == 100) return "";
  std::string scale = intText(s.scalePct);
  return "\\fscx" + scale + "\\fscy" + scale;
}

std::string fadeTag(double inMs, double outMs) {
  if (inMs == 0 && outMs == 0) return "";
  return "\\fad(" + intText(inMs) + "," + intText(outMs) + ")";
}

// The fields after the style name, in the order of the Format line in buildBandAss; change both
// together. The name is left out so that equal rows can be found by comparing text.
std::string styleRow(const CaptionSpec& s) {
  std::string outlineColour, backColour, borderStyle, outline;
  // Border style 3 fills a box behind the text, using the outline colour as its fill and the
  // outline width as its padding. A boxed line therefore has no room for a text outline, and
  // s.outline is ignored.
  if (s.box) {
    outlineColour = assColourFull(s.box->color, s.box->opacity);
    backColour = "&H00000000";
    borderStyle = "3";
    outline = assNumber(s.box->paddingPx);
  } else {
    outlineColour = s.outline ? assColourFull(s.outline->color) : "&H00000000";
    backColour = s.shadow ? assColourFull(s.shadow->color) : "&H00000000";
    borderStyle = "1";
    outline = s.outline ? assNumber(s.outline->widthPx) : "0";
  }
  // An explicit weight wins over the bold flag. In a style row -1 means on and 0 off, unlike the
  // inline tags, which use 1.
  std::string bold = s.weight ? std::to_string(*s.weight) : s.bold ? "-1" : "0";
  auto flag = [](bool b) { return std::string(b ? "-1" : "0"); };
  // The secondary colour is the text colour at opacity 0, so it is fully transparent until a
  // karaoke event overrides its alpha. The style margins are 0 because the events carry their own.
  return s.font + "," + assNumber(s.sizePx) + "," + assColourFull(s.color) + "," +
         assColourFull(s.color, 0) + "," + outlineColour + "," + backColour + "," + bold + "," +
         flag(s.italic) + "," + flag(s.underline) + "," + flag(s.strike) + ",100,100," +
         assNumber(s.spacingPx) + ",0," + borderStyle + "," + outline + "," +
         (s.shadow ? assNumber(s.shadow->depthPx) : "0") + "," + std::to_string(anchorOf(s.align)) +
         ",0,0,0,1";
}

// The inline tags by which a run differs from its line.
std::string runOverride(const CaptionSpec& line, const ResolvedRun& run) {
  std::string o;
  if (run.font != line.font) o += "\\fn" + run.font;
  // Colours are compared in their written form, so "red" and "#f00" count as equal and add no tag.
  if (assColour(run.color) != assColour(line.color)) o += "\\1c" + assColour(run.color);
  if (run.sizePx != line.sizePx) {
    // Size is expressed as a scale relative to the line: a run of 60 in a line of 40 gets 150. A
    // line size of 0 would divide by zero, so it counts as 100.
    double p = line.sizePx == 0 ? 100 : run.sizePx / line.sizePx * 100;
    o += "\\fscx" + assNumber(p) + "\\fscy" + assNumber(p);
  }
  if (run.weight && run.weight != line.weight)
    o += "\\b" + std::to_string(*run.weight);
  else if (run.bold != line.bold)
    o += run.bold ? "\\b1" : "\\b0";
  if (run.italic != line.italic) o += run.italic ? "\\i1" : "\\i0";
  if (run.underline != line.underline) o += run.underline ? "\\u1" : "\\u0";
  if (run.strike != line.strike) o += run.strike ? "\\s1" : "\\s0";
  // In a boxed line the border tags would change the box's padding and fill, so a run's outline is
  // left out there.
  if (!line.box) {
    double runWidth = run.outline ? run.outline->widthPx : 0;
    double lineWidth = line.outline ? line.outline->widthPx : 0;
    if (runWidth != lineWidth) o += "\\bord" + assNumber(runWidth);
    if (run.outline &&
        (!line.outline || assColour(run.outline->color) != assColour(line.outline->color)))
      o += "\\3c" + assColour(run.outline->color);
  }
  // Emphasis comes last in the block so that its colour or scale overrides the run's own tags
  // written above.
  if (run.emphasis && line.emphasisSpec) {
    const Emphasis& e = *line.emphasisSpec;
    if (e.kind == "pop") {
      std::string sc = std::to_string(e.scalePct);
      o += "\\fscx" + sc + "\\fscy" + sc;
    } else if ((e.kind == "color" || e.kind == "highlight") && !e.color.empty()) {
      o += "\\1c" + assColour(e.color);
    } else if (e.kind == "box-invert") {
      o +=
          "\\1c" + assColour("#000000") + "\\3c" + assColour(e.color.empty() ? "#ffd400" : e.color);
    }
  }
  return o;
}

// Expects text that is already escaped and tagged. An end before the start is raised to the start.
// The text must remain the last field, since only there may it contain commas.
std::string dialogue(double start, double end, const std::string& style, long long margin,
                     const std::string& text) {
  std::string m = std::to_string(margin);
  return "Dialogue: 0," + assTime(start) + "," + assTime(std::max(start, end)) + "," + style +
         ",," + m + "," + m + ",0,," + text;
}

// The first form that applies wins: raw text, runs, word-by-word reveal, karaoke, then plain text.
// Event order follows the order of the calls.
void appendDialogues(const CaptionSpec& s, const std::string& style, int canvasW,
                     std::vector<std::string>& out) {
  // Raw text gets no tags and zero margins, so only the style's alignment places it; cxPx, cyPx,
  // fades and motion have no effect.
  if (!trim(s.rawAss).empty()) {
    out.push_back("Dialogue: 0," + assTime(s.startSec) + "," +
                  assTime(std::max(s.startSec, s.endSec)) + "," + style + ",,0,0,0,," +
                  assEscape(s.rawAss));
    return;
  }
  Placement p = placementOf(s, canvasW);
  std::string an = "\\an" + std::to_string(p.anchor);
  std::string emph = emphasisScaleTag(s), pop = popTag(s);
  std::string lead = an + positionTag(s, p, true);

  if (s.runs) {
    std::string text = "{" + lead + emph + pop + fadeTag(s.fadeInMs, s.fadeOutMs) + "}";
    for (const ResolvedRun& run : *s.runs) {
      std::string o = runOverride(s, run);
      if (!o.empty()) text += "{" + o + "}";
      text += assEscape(run.text);
      // \r returns to the line's style, so one run's tags do not leak into the next. It is written
      // only when tags were opened.
      if (!o.empty()) text += "{\\r}";
      text += " ";
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    out.push_back(dialogue(s.startSec, s.endSec, style, p.margin, text));
    return;
  }

  if (s.karaoke && s.karaokeReveal) {
    const auto& words = *s.karaoke;
    // Each word starts where the durations before it add up to, kept inside the line's time. From
    // 2 s to 3 s with 50, 30 and 40 cs the starts are 2, 2.5 and 2.8, and the last word is held
    // until 3. Negative durations count as 0.
    double lo = s.startSec, hi = std::max(s.startSec, s.endSec);
    std::vector<double> bounds;
    double sum = 0;
    for (const KaraokeWord& w : words) {
      bounds.push_back(std::clamp(lo + sum / 100, lo, hi));
      sum += std::max(0, w.durCs);
    }
    std::string colours = "\\1c" + assColour(s.highlightColor) + "\\1a&H00&";
    bool first = true;
    std::size_t written = 0;
    // One event per word, each drawing the whole caption: words up to i visible, the rest
    // transparent. The hidden words still take up space, so the wrapping and the words already
    // shown stay put as the caption fills.
    for (std::size_t i = 0; i < words.size(); ++i) {
      double from = bounds[i], to = i + 1 < words.size() ? bounds[i + 1] : hi;
      // A word with no time gets no event but appears in the next one written, as that shows every
      // word up to its own. The first flag stays set meanwhile, so the entrance and the fade-in go
      // to the first event really written and do not replay on later words.
      if (to - from <= 0) continue;
      bool last = i + 1 == words.size();
      std::string tags = an + (first ? positionTag(s, p, true) : positionTag(s, p, false)) +
                         colours + emph + (first ? pop : "") +
                         fadeTag(first ? s.fadeInMs : 0, last ? s.fadeOutMs : 0);
      std::string shown, hidden;
      for (std::size_t k = 0; k < words.size(); ++k) {
        std::string& part = k <= i ? shown : hidden;
        part += (part.empty() ? "" : " ") + assEscape(words[k].word);
      }
      std::string text = "{" + tags + "}" + shown;
      if (i + 1 < words.size()) text += " {\\alpha&HFF&}" + hidden;
      out.push_back(dialogue(from, to, style, p.margin, text));
      first = false;
      ++written;
    }
    // Reached when there are no words or no slice has any length, for example when the end is not
    // after the start. The whole caption then goes out as one event.
    if (written == 0) {
      std::string all;
      for (const KaraokeWord& w : words) all += (all.empty() ? "" : " ") + assEscape(w.word);
      out.push_back(dialogue(
          s.startSec, s.endSec, style, p.margin,
          "{" + lead + colours + emph + pop + fadeTag(s.fadeInMs, s.fadeOutMs) + "}" + all));
    }
    return;
  }

  if (s.karaoke) {
    // \k switches a word from the secondary to the primary colour when its turn comes, so the
    // highlight is primary and the text colour, half transparent, is secondary. The durations are
    // centiseconds, the unit \k takes.
    std::string text = "{" + lead + "\\1c" + assColour(s.highlightColor) + "\\1a&H00&\\2c" +
                       assColour(s.color) + "\\2a&H80&" + emph + pop +
                       fadeTag(s.fadeInMs, s.fadeOutMs) + "}";
    bool firstWord = true;
    for (const KaraokeWord& w : *s.karaoke) {
      text += (firstWord ? "" : " ") + std::string("{\\k") + std::to_string(w.durCs) + "}" +
              assEscape(w.word);
      firstWord = false;
    }
    out.push_back(dialogue(s.startSec, s.endSec, style, p.margin, text));
    return;
  }

  out.push_back(dialogue(
      s.startSec, s.endSec, style, p.margin,
      "{" + lead + emph + pop + fadeTag(s.fadeInMs, s.fadeOutMs) + "}" + assEscape(s.text)));
}

}  // namespace

std::string assNumber(double x) {
  if (!std::isfinite(x)) return "0";
  // The size limit keeps the cast within the range of long long.
  if (x == std::floor(x) && std::fabs(x) < 1e15) return std::to_string(static_cast<long long>(x));
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3f", x);
  // Trailing zeros go first, then a bare point: 2.5 passes through "2.500" to "2.5", and -0.0001
  // through "-0.000" to "-0", which becomes "0".
  std::string s = buf;
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  if (s == "-0") s = "0";
  return s;
}

std::string assColour(std::string_view colour) {
  std::string hex = hexDigits(colour);
  if (hex.size() != 6) hex = "ffffff";
  return "&H" + bgr(hex) + "&";
}

std::string assColourFull(std::string_view colour, double opacity) {
  std::string hex = hexDigits(colour);
  double alpha = 1;
  if (hex.size() == 8) {
    alpha = std::stoi(hex.substr(6, 2), nullptr, 16) / 255.0;
    hex = hex.substr(0, 6);
  }
  if (hex.size() != 6) hex = "ffffff";
  int a = static_cast<int>(roundHalfUp((1 - std::clamp(alpha * opacity, 0.0, 1.0)) * 255));
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02X", a);
  return "&H" + std::string(buf) + bgr(hex);
}

std::string assTime(double seconds) {
  // Rounding to whole centiseconds before splitting lets a carry reach every field: 59.999 s
  // becomes 6000 cs and prints "0:01:00.00", not 60 seconds.
  long long cs = static_cast<long long>(roundHalfUp(std::max(0.0, seconds) * 100));
  char buf[48];
  std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld.%02lld", cs / 360000, cs / 6000 % 60,
                cs / 100 % 60, cs % 100);
  return buf;
}

// Apply it once, to plain text, before any tags are added. A second pass would break the "\N" and
// "\{" written by the first, and tags passed through it would be drawn as text. Bytes from 0x80 up
// are copied unchanged, which keeps UTF-8 sequences whole.
std::string assEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\\') {
      out += "\\\xE2\x80\x8B";  // a zero-width space keeps it from forming a command
    } else if (c == '{') {
      out += "\\{";
    } else if (c == '}') {
      out += "\\}";
    } else if (c == '\r') {
      // A carriage return and line feed pair counts as one break, so "a\r\nb" gives a single "\N".
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out += "\\N";
    } else if (c == '\n') {
      out += "\\N";
    } else if (c == '\t') {
      out += ' ';
    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      // Other control characters draw nothing, and a NUL ends libass's reading of the whole file.
    } else {
      out += c;
    }
  }
  return out;
}

std::vector<CaptionSpec> captionLines(const ResolvedText& t, double inSec, double outSec) {
  CaptionSpec base;
  base.font = t.font;
  base.sizePx = t.sizePx;
  base.color = t.color;
  base.align = t.align;
  base.bold = t.bold;
  base.italic = t.italic;
  base.underline = t.underline;
  base.strike = t.strike;
  base.weight = t.weight;
  base.spacingPx = t.spacingPx;
  base.fadeInMs = t.fadeInMs;
  base.fadeOutMs = t.fadeOutMs;
  base.entranceMotion = t.entranceMotion;
  base.karaokeReveal = t.karaokeReveal;
  base.runs = t.runs;
  base.emphasisSpec = t.emphasis;
  base.outline = t.outline;
  base.shadow = t.shadow;
  base.box = t.box;
  base.cxPx = t.cxPx;
  base.cyPx = t.cyPx;
  base.wPx = t.wPx;
  base.startSec = inSec;
  base.endSec = outSec;

  std::vector<CaptionSpec> lines;
  // Chunks take priority over karaoke, and karaoke over plain text. A chunk list that is present
  // but empty or all blank gives no lines at all, without falling back to t.text.
  if (t.chunks) {
    for (const TextChunk& chunk : *t.chunks) {
      if (trim(chunk.text).empty()) continue;
      CaptionSpec line = base;
      line.text = chunk.text;
      // Chunk times count from the clip's start: with inSec 10, a chunk from 1.5 to 2.25 shows
      // from 11.5 to 12.25. They are not cut at outSec.
      line.startSec = inSec + chunk.relInSec;
      line.endSec = inSec + chunk.relOutSec;
      if (chunk.emphasis && t.emphasis) {
        const Emphasis& e = *t.emphasis;
        // The padding is 12% of the text size, 6 pixels at size 50. This box replaces any box the
        // clip has, for the emphasised chunk only.
        Box heroBox{e.color.empty() ? "#ffd400" : e.color, 1, roundHalfUp(0.12 * t.sizePx)};
        if (e.kind == "pop") {
          line.scalePct = e.scalePct;
        } else if (e.kind == "color") {
          line.color = e.color.empty() ? t.color : e.color;
        } else if (e.kind == "highlight") {
          line.box = heroBox;
        } else if (e.kind == "box-invert") {
          line.box = heroBox;
          line.color = "#000000";
        }
      }
      lines.push_back(std::move(line));
    }
    return lines;
  }
  if (t.karaoke) {
    CaptionSpec line = base;
    line.karaoke = t.karaoke;
    // Without an emphasis colour the highlight is the text colour itself; plain karaoke words then
    // only go from half transparent to opaque.
    line.highlightColor = t.emphasis && !t.emphasis->color.empty() ? t.emphasis->color : t.color;
    lines.push_back(std::move(line));
    return lines;
  }
  CaptionSpec line = base;
  line.text = t.text;
  // Raw text is passed on only here, so a clip with chunks or karaoke does not use it.
  line.rawAss = t.rawAss;
  lines.push_back(std::move(line));
  return lines;
}

std::vector<std::string> fontFilesFor(const std::vector<CaptionSpec>& lines) {
  // A set, so a family used by many lines adds its files once. Names must match the tables
  // exactly; a family found in neither adds no file.
  std::set<std::string> families;
  for (const CaptionSpec& s : lines) {
    families.insert(s.font);
    if (s.runs)
      for (const ResolvedRun& r : *s.runs) families.insert(r.font);
  }
  std::vector<std::string> files;
  for (const auto& [family, file] : FONT_FILES)
    if (families.count(std::string(family))) files.emplace_back(file);
  for (const auto& [family, file] : FONT_SUBSET_FILES)
    if (families.count(std::string(family))) files.emplace_back(file);
  std::sort(files.begin(), files.end());
  return files;
}

std::string buildBandAss(const std::vector<CaptionSpec>& specs, int w, int h) {
  std::vector<std::string> rows;
  std::vector<std::string> events;
  for (const CaptionSpec& s : specs) {
    std::string row = styleRow(s);
    auto it = std::find(rows.begin(), rows.end(), row);
    // Taken before the push_back, which may invalidate the iterator. For a new row it equals the
    // old row count, the place the row is about to take; three captions of which the first and
    // third match use S0, S1, S0.
    std::size_t index = static_cast<std::size_t>(it - rows.begin());
    if (it == rows.end()) rows.push_back(row);
    appendDialogues(s, "S" + std::to_string(index), w, events);
  }
  // The script resolution equals the canvas, so the positions, sizes and margins computed in
  // pixels need no conversion.
  std::string out = "[Script Info]\nScriptType: v4.00+\nPlayResX: " + std::to_string(w) +
                    "\nPlayResY: " + std::to_string(h) +
                    "\nWrapStyle: 0\nScaledBorderAndShadow: yes\n\n[V4+ Styles]\n"
                    "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, "
                    "OutlineColour, BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, "
                    "ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, "
                    "MarginR, MarginV, Encoding\n";
  // The position in rows is the number the events already refer to, so rows must not be sorted or
  // filtered here.
  for (std::size_t i = 0; i < rows.size(); ++i)
    out += "Style: S" + std::to_string(i) + "," + rows[i] + "\n";
  out +=
      "\n[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, "
      "Text\n";
  for (const std::string& e : events) out += e + "\n";
  return out;
}

}  // namespace rk::render

/*
 * Turns a text clip's loose JSON into one ResolvedText with concrete pixels, colours and timings,
 * and writes that back out as JSON. resolveText first lays the clip's style over its preset, then
 * fills the clip-wide look, the animation, the position and the text, and last the per-item lists:
 * chunks, karaoke words and styled runs. The order matters, because box padding needs the final
 * type size and runs inherit whatever the clip has already resolved. Wrong or missing fields fall
 * back to a default or to nothing instead of failing.
 */
#include "render/caption_style.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "render/json_read.h"
#include "timeline_text/case_mapping.h"

namespace rk::render {

namespace {

// Preset fields seed a style; every field the style states itself wins.
const Json& stylePresets() {
  // Parsed once, on the first call, and shared from then on; callers get a reference and must copy
  // before changing anything.
  static const Json presets = Json::parse(R"({
    "clean-white": {"font": "Poppins", "size": 92, "color": "#ffffff", "bold": true,
                    "outline": {"color": "#000000", "width": 6}},
    "boxed": {"font": "Poppins", "size": 84, "color": "#ffffff", "bold": true,
              "outline": {"color": "#000000", "width": 0},
              "box": {"color": "#000000", "opacity": 0.75, "padding": 16}},
    "punchy": {"font": "Anton", "size": 110, "color": "#ffffff", "case": "upper",
               "outline": {"color": "#000000", "width": 8},
               "shadow": {"color": "#000000", "depth": 3}},
    "headline": {"font": "Bebas Neue", "size": 120, "color": "#ffffff", "case": "upper",
                 "outline": {"color": "#000000", "width": 6}},
    "editorial": {"font": "Playfair Display", "size": 96, "color": "#ffffff", "italic": true,
                  "shadow": {"color": "#000000", "depth": 3}},
    "minimal": {"font": "Oswald", "size": 80, "color": "#ffffff",
                "shadow": {"color": "#000000", "depth": 2}}
  })");
  return presets;
}

// The presets that build word by word or by phrase also set the timing to "transcript", which
// makes resolveText honour each item's own t_in.
const Json& animationPresets() {
  static const Json presets = Json::parse(R"({
    "pop-in": {"build": "whole-line", "entrance": "pop", "entrance_ms": 180},
    "slide-up": {"build": "whole-line", "entrance": "slide-up", "entrance_ms": 220},
    "typewriter": {"build": "typewriter", "timing": "transcript"},
    "word-reveal": {"build": "word-by-word", "timing": "transcript"},
    "word-highlight": {"build": "word-highlight", "timing": "transcript"},
    "karaoke": {"build": "word-highlight", "timing": "transcript",
                "emphasis": {"kind": "highlight", "color": "#ffd400"}},
    "phrase-chunks": {"build": "phrase-chunks", "timing": "transcript"}
  })");
  return presets;
}

// Lays a record over the preset it names under `key`. The merge is one level deep: a style with
// preset "boxed" and its own box {"color": "#ff0000"} loses the preset's opacity 0.75 and padding
// 16 and gets the defaults of resolveText instead. A record that is not an object counts as empty,
// and an unknown preset name leaves the record as it is.
Json mergeOver(const Json& record, const Json& presets, const char* key) {
  Json own = record.is_object() ? record : Json::object();
  const std::string* name = textAt(own, key);
  if (!name || !presets.contains(*name)) return own;
  // The preset's few members in its order, each the record's where it names it too, then the
  // record's other members: a record may hold very many names (one call can fill a style with
  // them), so each is looked up only among the preset's, never among all those before it.
  const Json& preset = presets.at(*name);
  Json merged = Json::object();
  // Members are appended straight to the underlying storage, which does not look for duplicates;
  // the two loops below must keep the names unique between them.
  auto& members = membersOf(merged);
  members.reserve(preset.size() + own.size());
  for (auto it = preset.begin(); it != preset.end(); ++it) {
    // `own` is a local copy, so its values can be moved out. The second loop skips every name in
    // the preset and so never reads a value moved from here.
    auto mine = own.find(it.key());
    members.emplace_back(it.key(), mine != own.end() ? std::move(*mine) : it.value());
  }
  for (auto it = own.begin(); it != own.end(); ++it) {
    if (!preset.contains(it.key())) members.emplace_back(it.key(), std::move(it.value()));
  }
  return merged;
}

// Byte by byte, for matching font names and size tiers; caption text goes through applyCase
// instead. The cast to unsigned char is needed because tolower is undefined for negative values.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string withoutBlanks(std::string s) {
  std::erase_if(s, [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; });
  return s;
}

std::string applyCase(const std::string& text, const std::string& mode) {
  return rk::timeline::applyCase(text, mode);
}

// A weight outside 100 to 900 is dropped, not clamped: 950 gives none, and a run then takes the
// clip's weight.
std::optional<int> weightOf(const Json& style) {
  auto w = numberAt(style, "weight");
  if (w && *w >= 100 && *w <= 900) return static_cast<int>(roundHalfUp(*w));
  return std::nullopt;
}

// A painted outline from a style's `outline` record; none without a width above 0.
std::optional<Outline> outlineOf(const Json& style) {
  const Json& o = at(style, "outline");
  auto width = numberAt(o, "width");
  if (!width || *width <= 0) return std::nullopt;
  const std::string* color = textAt(o, "color");
  return Outline{*width, color ? *color : "black"};
}

// "color" wins over "fontcolor" when a style holds both.
std::string colourOf(const Json& style, const std::string& fallback) {
  if (const std::string* c = textAt(style, "color")) return *c;
  if (const std::string* c = textAt(style, "fontcolor")) return *c;
  return fallback;
}

bool isRecord(const Json& j) {
  return j.is_object();
}

// End of a timed item: its own t_out, else the next item's t_in, else the clip's length.
double itemEnd(const Json& items, std::size_t i, double durSec) {
  if (auto out = numberAt(items[i], "t_out")) return *out;
  // Only the direct neighbour is asked: if it has no t_in, the item lasts to the end of the clip
  // even when a later item has one.
  if (i + 1 < items.size())
    if (auto next = numberAt(items[i + 1], "t_in")) return *next;
  return durSec;
}

std::string itemText(const Json& item) {
  const std::string* t = textAt(item, "text");
  return t ? *t : std::string();
}

}  // namespace

// Maps a requested font to the bundled list's own spelling. An exact match is tried first, then
// one that ignores case and blanks, so "bebasneue" finds a listed "Bebas Neue". Anything else, a
// value that is not text included, becomes Poppins.
std::string clampFont(const Json& requested) {
  const std::string* name =
      requested.is_string() ? requested.get_ptr<const std::string*>() : nullptr;
  if (!name) return "Poppins";
  std::string trimmed = trim(*name);
  if (trimmed.empty()) return "Poppins";
  for (std::string_view f : BUNDLED_FONTS)
    if (trimmed == f) return std::string(f);
  std::string want = lower(trimmed), wantBare = withoutBlanks(want);
  for (std::string_view f : BUNDLED_FONTS) {
    std::string fl = lower(std::string(f)), fBare = withoutBlanks(fl);
    if (fl == want || fBare == want || fl == wantBare || fBare == wantBare) return std::string(f);
  }
  return "Poppins";
}

Json mergeAnimation(const Json& animation) {
  return mergeOver(animation, animationPresets(), "preset");
}

// Used for the clip's style and again for each item's, so a single run can name a preset of its
// own.
Json mergeStyle(const Json& style) {
  return mergeOver(style, stylePresets(), "preset");
}

// "fontsize" wins over "size", a number is taken as pixels, and a named tier is a share of the
// canvas height: "m" on a 1920 high canvas is 0.06 * 1920 = 115.2. An unknown tier gives the
// fallback.
double resolveSizePx(const Json& style, double canvasHeight, double fallback) {
  if (auto n = numberAt(style, "fontsize")) return *n;
  if (auto n = numberAt(style, "size")) return *n;
  if (const std::string* tier = textAt(style, "size")) {
    std::string t = lower(trim(*tier));
    if (t == "s") return 0.04 * canvasHeight;
    if (t == "m") return 0.06 * canvasHeight;
    if (t == "l") return 0.09 * canvasHeight;
    if (t == "xl") return 0.13 * canvasHeight;
  }
  return fallback;
}

ResolvedText resolveText(const Json& clip, int canvasW, int canvasH) {
  ResolvedText r;
  double inSec = numberAt(clip, "timeline_in").value_or(0);
  double outSec = numberAt(clip, "timeline_out").value_or(0);
  // Missing or reversed times give a length of 0, so the even splits below never run backwards.
  double durSec = std::max(0.0, outSec - inSec);
  const Json& transform = at(clip, "transform");

  // Style and size: a text clip has no pixel box, so its scale scales the type.
  Json style = mergeStyle(at(clip, "style"));
  // This is the merged style, preset fields included, not the clip's own record.
  r.rawStyle = style;
  double scale = 1;
  const Json& s = at(transform, "scale");
  // Only a plain number scales the type; a keyframed scale leaves it at 1, and a negative one
  // becomes 0.
  if (s.is_number()) scale = std::max(0.0, s.get<double>());
  // Rounded after scaling: without a size, a 1920 high canvas at scale 1.5 gives 115.2 * 1.5 =
  // 172.8, so 173.
  r.sizePx = static_cast<int>(roundHalfUp(resolveSizePx(style, canvasH, 0.06 * canvasH) * scale));

  r.color = colourOf(style, "white");
  r.font = clampFont(at(style, "font"));
  if (const std::string* a = textAt(style, "align"); a && (*a == "left" || *a == "right"))
    r.align = *a;

  r.weight = weightOf(style);
  r.bold = isTrue(style, "bold");
  r.italic = isTrue(style, "italic");
  r.underline = isTrue(style, "underline");
  r.strike = isTrue(style, "strike");
  r.spacingPx = numberAt(style, "spacing").value_or(0);
  std::string caseMode;
  // Any other case value leaves the mode empty.
  if (const std::string* c = textAt(style, "case"); c && (*c == "upper" || *c == "lower"))
    caseMode = *c;

  const Json& box = at(style, "box");
  // A box and an outline exclude each other: once the box has a colour, the style's outline is not
  // read at all.
  if (const std::string* boxColour = textAt(box, "color")) {
    Box b;
    b.color = *boxColour;
    b.opacity = std::clamp(numberAt(box, "opacity").value_or(1), 0.0, 1.0);
    // The default padding is a fifth of the scaled type size: 84 px gives 16.8, so 17.
    b.paddingPx = numberAt(box, "padding").value_or(roundHalfUp(0.2 * r.sizePx));
    r.box = b;
  } else {
    r.outline = outlineOf(style);
  }
  const Json& shadow = at(style, "shadow");
  // A shadow needs a depth above 0; a colour alone paints none.
  if (auto depth = numberAt(shadow, "depth"); depth && *depth > 0) {
    const std::string* c = textAt(shadow, "color");
    r.shadow = Shadow{*depth, c ? *c : "black"};
  }

  Json anim = mergeAnimation(at(clip, "animation"));
  const std::string* entrance = textAt(anim, "entrance");
  const std::string* exitKind = textAt(anim, "exit");
  // This length serves the fade and the motions alike. The entrance is a single word, so a clip
  // gets one or the other, never both.
  double entranceMs = std::max(0.0, numberAt(anim, "entrance_ms").value_or(300));
  if (entrance && *entrance == "fade") r.fadeInMs = entranceMs;
  if (exitKind && *exitKind == "fade")
    r.fadeOutMs = std::max(0.0, numberAt(anim, "exit_ms").value_or(300));
  if (entrance && (*entrance == "pop" || *entrance == "slide-up" || *entrance == "slide-left"))
    r.entranceMotion = EntranceMotion{*entrance, entranceMs};
  const Json& emph = at(anim, "emphasis");
  // An unlisted kind leaves the emphasis unset, so its colour and scale are ignored too.
  if (const std::string* kind = textAt(emph, "kind");
      kind &&
      (*kind == "pop" || *kind == "color" || *kind == "highlight" || *kind == "box-invert")) {
    Emphasis e;
    e.kind = *kind;
    const std::string* c = textAt(emph, "color");
    e.color = c ? *c : "";
    auto sc = numberAt(emph, "scale");
    // The scale is stored as a whole percentage: 1.35 becomes 135, and a missing one 120.
    e.scalePct = sc ? static_cast<int>(roundHalfUp(100 * *sc)) : 120;
    r.emphasis = e;
  }

  // Position: a keyframed position counts as absent; the centre never sits in the outer margin.
  r.safeMarginXPx = static_cast<int>(roundHalfUp(0.05 * canvasW));
  // On a 1080 x 1920 canvas the margins are 54 and 96 px, which leaves a text width of 1080 - 2 *
  // 54 = 972.
  r.safeMarginYPx = static_cast<int>(roundHalfUp(0.05 * canvasH));
  r.wPx = std::max(1, canvasW - 2 * r.safeMarginXPx);
  r.hPx = canvasH;
  const Json& pos = at(transform, "position");
  auto px = numberAt(pos, "x"), py = numberAt(pos, "y");
  // Both coordinates are needed; with only one of them the text is centred on both axes.
  r.hasPos = px && py;
  r.cxPx = static_cast<int>(roundHalfUp(r.hasPos ? *px * canvasW : canvasW / 2.0));
  int cy = static_cast<int>(roundHalfUp(r.hasPos ? *py * canvasH : canvasH / 2.0));
  // With a height of 1920, y = 0.99 gives 1901 and is pulled back to 1824. The inner max keeps the
  // upper bound from falling below the lower one, which std::clamp requires.
  r.cyPx = std::clamp(cy, r.safeMarginYPx, std::max(r.safeMarginYPx, canvasH - r.safeMarginYPx));

  const Json& content = at(clip, "content");
  std::string text;
  // The clip's own text wins over its content; a content list is joined with single spaces, so
  // r.text holds the whole caption even when the lists below split it up.
  if (const std::string* t = textAt(clip, "text")) {
    text = *t;
  } else if (content.is_string()) {
    text = content.get<std::string>();
  } else if (content.is_array()) {
    for (std::size_t i = 0; i < content.size(); ++i) text += (i ? " " : "") + itemText(content[i]);
  }
  r.text = applyCase(text, caseMode);

  const std::string* buildText = textAt(anim, "build");
  std::string build = buildText ? *buildText : "";
  const std::string* timing = textAt(anim, "timing");
  // Without one of these two words, any t_in on the items is ignored and the clip's length is
  // shared out evenly.
  bool explicitTiming = timing && (*timing == "explicit" || *timing == "transcript");
  // Content that is not a list counts as 0 items, which switches off chunks, karaoke and runs
  // alike.
  std::size_t n = content.is_array() ? content.size() : 0;

  // A single phrase has nothing to be split into, so it stays plain text.
  if (build == "phrase-chunks" && n >= 2) {
    std::vector<TextChunk> chunks;
    for (std::size_t i = 0; i < n; ++i) {
      const Json& item = content[i];
      TextChunk c;
      auto tin = numberAt(item, "t_in");
      // Chosen item by item: one without t_in takes its even slot even among timed neighbours. For
      // 3 items in 6 s the slots are 0 to 2, 2 to 4 and 4 to 6, counted from the clip's start.
      if (explicitTiming && tin) {
        c.relInSec = *tin;
        c.relOutSec = itemEnd(content, i, durSec);
      } else {
        c.relInSec = durSec * static_cast<double>(i) / static_cast<double>(n);
        c.relOutSec = durSec * static_cast<double>(i + 1) / static_cast<double>(n);
      }
      c.text = applyCase(itemText(item), caseMode);
      c.emphasis = isTrue(item, "emphasis");
      chunks.push_back(std::move(c));
    }
    r.chunks = std::move(chunks);
  }

  bool karaokeBuild = build == "word-highlight" || build == "word-by-word" || build == "append" ||
                      build == "typewriter";
  if (karaokeBuild && n >= 1) {
    std::vector<KaraokeWord> words;
    for (std::size_t i = 0; i < n; ++i) {
      const Json& item = content[i];
      KaraokeWord w;
      w.word = applyCase(itemText(item), caseMode);
      auto tin = numberAt(item, "t_in");
      // Centiseconds: a word from 1.2 s whose successor starts at 1.55 s gets 35, and 5 untimed
      // words in 2 s get 40 each.
      double cs = explicitTiming && tin ? 100 * (itemEnd(content, i, durSec) - *tin)
                                        : 100 * durSec / static_cast<double>(n);
      // At least 1, so that words with equal or reversed times never get a length of zero or less.
      w.durCs = std::max(1, static_cast<int>(roundHalfUp(cs)));
      words.push_back(std::move(w));
    }
    r.karaoke = std::move(words);
    // True for word-by-word, append and typewriter; word-highlight is the one karaoke build that
    // leaves it false.
    r.karaokeReveal = build != "word-highlight";
  }

  // The builds that reveal word by word can carry runs beside their karaoke words; phrase chunks
  // and word highlight cannot.
  if (build != "phrase-chunks" && build != "word-highlight" && n > 0) {
    bool styled = false;
    for (const Json& item : content)
      if (isRecord(item) && (item.contains("style") || isTrue(item, "emphasis"))) styled = true;
    // One styled or emphasized item is enough to give every item a run, since the runs together
    // must hold the full text. With none, the clip's look covers all of it and the list stays
    // unset.
    if (styled) {
      std::vector<ResolvedRun> runs;
      for (const Json& item : content) {
        Json rs = mergeStyle(at(item, "style"));
        ResolvedRun run;
        run.text = applyCase(itemText(item), caseMode);
        const std::string* f = textAt(rs, "font");
        // A run without a font inherits the clip's, but one that names an unknown font gets
        // Poppins from clampFont, not the clip's font.
        run.font = f && !f->empty() ? clampFont(at(rs, "font")) : r.font;
        // The fallback is the clip's size with its scale already applied.
        run.sizePx = static_cast<int>(roundHalfUp(resolveSizePx(rs, canvasH, r.sizePx)));
        run.color = colourOf(rs, r.color);
        // Testing for presence rather than truth lets a run switch off what the clip has on:
        // "bold": false inside a bold clip stays false. The next three flags work the same way.
        run.bold = rs.contains("bold") ? isTrue(rs, "bold") : r.bold;
        run.italic = rs.contains("italic") ? isTrue(rs, "italic") : r.italic;
        run.underline = rs.contains("underline") ? isTrue(rs, "underline") : r.underline;
        run.strike = rs.contains("strike") ? isTrue(rs, "strike") : r.strike;
        auto w = weightOf(rs);
        run.weight = w ? w : r.weight;
        // An outline the run states replaces the clip's whole; stated with width 0, it removes the
        // inherited one.
        run.outline = rs.contains("outline") ? outlineOf(rs) : r.outline;
        run.emphasis = isTrue(item, "emphasis");
        runs.push_back(std::move(run));
      }
      r.runs = std::move(runs);
    }
  }

  const std::string* raw = textAt(clip, "raw_ass");
  r.rawAss = raw ? *raw : "";
  // Looks for a carriage return or a line feed in the joined, case-mapped text, so it has to come
  // after r.text is set.
  r.hardBreaks = r.text.find_first_of("\r\n") != std::string::npos;
  return r;
}

namespace {

Json outlineJson(const std::optional<Outline>& o) {
  return o ? Json{{"widthPx", o->widthPx}, {"color", o->color}} : Json(nullptr);
}

Json weightJson(const std::optional<int>& w) {
  return w ? Json(*w) : Json(nullptr);
}

}  // namespace

// Every key is written each time: a part that was not resolved appears as null instead of being
// left out, so a reader can tell "none" from a missing field.
Json toJson(const ResolvedText& t) {
  Json j = Json::object();
  j["text"] = t.text;
  j["font"] = t.font;
  j["sizePx"] = t.sizePx;
  j["color"] = t.color;
  j["align"] = t.align;
  j["bold"] = t.bold;
  j["italic"] = t.italic;
  j["underline"] = t.underline;
  j["strike"] = t.strike;
  j["weight"] = weightJson(t.weight);
  j["spacingPx"] = t.spacingPx;
  j["fadeInMs"] = t.fadeInMs;
  j["fadeOutMs"] = t.fadeOutMs;
  j["entranceMotion"] = t.entranceMotion
                            ? Json{{"kind", t.entranceMotion->kind}, {"ms", t.entranceMotion->ms}}
                            : Json(nullptr);
  j["outline"] = outlineJson(t.outline);
  j["shadow"] =
      t.shadow ? Json{{"depthPx", t.shadow->depthPx}, {"color", t.shadow->color}} : Json(nullptr);
  j["box"] = t.box ? Json{{"color", t.box->color},
                          {"opacity", t.box->opacity},
                          {"paddingPx", t.box->paddingPx}}
                   : Json(nullptr);
  j["hasPos"] = t.hasPos;
  j["cxPx"] = t.cxPx;
  j["cyPx"] = t.cyPx;
  j["wPx"] = t.wPx;
  j["hPx"] = t.hPx;
  j["safeMarginXPx"] = t.safeMarginXPx;
  j["safeMarginYPx"] = t.safeMarginYPx;
  j["hardBreaks"] = t.hardBreaks;
  // Null means the clip is not split into chunks; resolveText never stores an empty list here.
  if (t.chunks) {
    Json list = Json::array();
    for (const auto& c : *t.chunks)
      list.push_back({{"text", c.text},
                      {"relInSec", c.relInSec},
                      {"relOutSec", c.relOutSec},
                      {"emphasis", c.emphasis}});
    j["chunks"] = list;
  } else {
    j["chunks"] = nullptr;
  }
  j["emphasis"] = t.emphasis ? Json{{"kind", t.emphasis->kind},
                                    {"color", t.emphasis->color},
                                    {"scalePct", t.emphasis->scalePct}}
                             : Json(nullptr);
  if (t.karaoke) {
    Json list = Json::array();
    for (const auto& w : *t.karaoke) list.push_back({{"word", w.word}, {"durCs", w.durCs}});
    j["karaoke"] = list;
  } else {
    j["karaoke"] = nullptr;
  }
  j["karaokeReveal"] = t.karaokeReveal;
  if (t.runs) {
    Json list = Json::array();
    // A run's values are already resolved against the clip, so each entry can be read without
    // going back to the clip's fields.
    for (const auto& r : *t.runs)
      list.push_back({{"text", r.text},
                      {"font", r.font},
                      {"sizePx", r.sizePx},
                      {"color", r.color},
                      {"bold", r.bold},
                      {"italic", r.italic},
                      {"underline", r.underline},
                      {"strike", r.strike},
                      {"weight", weightJson(r.weight)},
                      {"outline", outlineJson(r.outline)},
                      {"emphasis", r.emphasis}});
    j["runs"] = list;
  } else {
    j["runs"] = nullptr;
  }
  j["rawAss"] = t.rawAss;
  j["rawStyle"] = t.rawStyle;
  return j;
}

}  // namespace rk::render

/*
 * Checks how a caption's stored JSON becomes the values it is drawn with. The cases build a clip
 * record, pass it to resolveText with a canvas size and read fields of the ResolvedText that comes
 * back; clampFont, mergeStyle and mergeAnimation are also called directly. Results a caption may
 * lack, such as an outline or chunks, are optional, so most cases assert that one is there before
 * reading into it. Expected sizes are whole pixels worked out from the canvas, and times are
 * relative to the clip.
 */
#include "render/caption_style.h"

#include <gtest/gtest.h>

namespace rk::render {
namespace {

// Members of extra replace the defaults of the same name, so a case can change the timing as well
// as add to it. The default length of 3 is what the chunk and karaoke times below are divided
// from.
Json textClip(Json extra) {
  Json c = {{"kind", "text"}, {"timeline_in", 0}, {"timeline_out", 3}};
  for (auto it = extra.begin(); it != extra.end(); ++it) c[it.key()] = it.value();
  return c;
}

TEST(CaptionStyle, ClampFontResolvesOnlyPackagedFamilies) {
  // Case, inner spaces and outer spaces do not matter in a match, and the result is the family's
  // own spelling. An unknown family, an empty name and a value that is not a string all give
  // Poppins.
  const std::pair<Json, std::string> cases[] = {
      {"Impact", "Poppins"},
      {"bebasneue", "Bebas Neue"},
      {"PLAYFAIR DISPLAY", "Playfair Display"},
      {"  Anton ", "Anton"},
      {"", "Poppins"},
      {42, "Poppins"},
      {"oswald", "Oswald"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(clampFont(in), want) << in.dump();
}

TEST(CaptionStyle, DefaultCaptionOnAPortraitCanvas) {
  ResolvedText t = resolveText(
      textClip({{"text", "hello"}, {"transform", {{"position", {{"x", 0.5}, {"y", 0.99}}}}}}), 1080,
      1920);
  // The default size follows the canvas height: 6% of 1920 is 115.2, which rounds to 115.
  EXPECT_EQ(t.sizePx, 115);
  EXPECT_EQ(t.font, "Poppins");
  EXPECT_EQ(t.color, "white");
  EXPECT_EQ(t.align, "center");
  // The side margins are 5% of the width, 54 on each side, and 1080 - 2 * 54 leaves 972 for the
  // text.
  EXPECT_EQ(t.wPx, 972);
  // The asked centre is 0.99 * 1920, about 1901; the limit is 95% of the height, 1824.
  EXPECT_EQ(t.cyPx, 1824);  // pulled out of the outer margin
  EXPECT_TRUE(t.hasPos);
  EXPECT_EQ(t.safeMarginXPx, 54);
}

TEST(CaptionStyle, SizesAndPresets) {
  struct Case {
    Json clip;
    int sizePx;
    std::string font;
  };
  // Doubling xl gives 281 and not 280, so the scale is applied before rounding: 13% of 1080 is
  // 140.4, and twice that is 280.8. A negative scale ends at 0 rather than at a negative size. A
  // size of the style's own beats the preset's 110, and fontsize beats size when both are given.
  const Case cases[] = {
      {textClip({{"text", "a"}, {"style", {{"size", "xl"}}}}), 140, "Poppins"},
      {textClip({{"text", "a"}, {"style", {{"size", "xl"}}}, {"transform", {{"scale", 2}}}}), 281,
       "Poppins"},
      {textClip({{"text", "a"}, {"style", {{"size", "xl"}}}, {"transform", {{"scale", -1}}}}), 0,
       "Poppins"},
      {textClip({{"text", "a"}, {"style", {{"preset", "punchy"}}}}), 110, "Anton"},
      {textClip({{"text", "a"}, {"style", {{"preset", "punchy"}, {"size", 50}}}}), 50, "Anton"},
      {textClip({{"text", "a"}, {"style", {{"fontsize", 33}, {"size", 50}}}}), 33, "Poppins"},
  };
  for (const Case& c : cases) {
    ResolvedText t = resolveText(c.clip, 1920, 1080);
    EXPECT_EQ(t.sizePx, c.sizePx) << c.clip.dump();
    EXPECT_EQ(t.font, c.font) << c.clip.dump();
  }
  ResolvedText punchy =
      resolveText(textClip({{"text", "straße"}, {"style", {{"preset", "punchy"}}}}), 1920, 1080);
  // The preset puts the text in capitals by full Unicode rules, where one letter can become two,
  // so the result may be longer than the input.
  EXPECT_EQ(punchy.text, "STRASSE");
  ASSERT_TRUE(punchy.outline);
  EXPECT_EQ(punchy.outline->widthPx, 8);
  ASSERT_TRUE(punchy.shadow);
  EXPECT_EQ(punchy.shadow->depthPx, 3);
}

// A style (or an animation) naming a preset, with very many names of its own besides: the preset's
// members first, in its order, those the record also names taking the record's value, then the
// record's other names in its order. Each name was looked up among all those before it, and a
// style this size, added by one call, held the preview's worker and the program's end for minutes.
TEST(CaptionStyle, ARecordOfManyNamesMergesOverItsPresetWholeAndInOrder) {
  constexpr int kNames = 250'000;
  for (const bool isStyle : {true, false}) {
    // Both functions have one signature, so a single body covers styles and animations; only the
    // preset, the overridden name and its value differ.
    const auto merge = isStyle ? mergeStyle : mergeAnimation;
    // Merging a record that holds only the preset's name gives the preset's members in their
    // order, which is the reference for the large merge.
    const Json preset = merge({{"preset", isStyle ? "punchy" : "pop-in"}});
    const std::string overridden = preset.begin().key();  // "font", "build"
    const Json own = isStyle ? "Oswald" : "word-by-word";
    Json record = Json::object();
    auto& members = membersOf(record);
    // Room for the numbered names plus two: the preset's name and the overridden one.
    members.reserve(kNames + 2);
    members.emplace_back("preset", preset.at("preset"));
    // Members are appended to the list directly, without a lookup by name, so building the record
    // stays linear in its size. The names must therefore be kept distinct here.
    for (int i = 0; i < kNames; ++i) members.emplace_back("k" + std::to_string(i), i);
    // The overridden name goes last in the record but is the preset's first member, so the merge
    // has to move it to the front and still take this value.
    members.emplace_back(overridden, own);

    const Json merged = merge(record);
    // Neither the preset's name nor the overridden member adds to the count. This must hold before
    // the walk below, which steps through merged without checking for its end.
    ASSERT_EQ(merged.size(), preset.size() + kNames) << overridden;
    auto it = merged.begin();
    for (auto p = preset.begin(); p != preset.end(); ++p, ++it) {
      ASSERT_EQ(it.key(), p.key());
      EXPECT_EQ(it.value(), p.key() == overridden ? own : p.value()) << p.key();
    }
    for (int i = 0; i < kNames; ++i, ++it) {
      ASSERT_EQ(it.key(), "k" + std::to_string(i));
      ASSERT_EQ(it.value(), i);
    }
    if (isStyle) {
      // The same record through the whole resolver: the font comes from the record, the size of
      // 110 from the preset.
      ResolvedText t = resolveText(textClip({{"text", "a"}, {"style", record}}), 1920, 1080);
      EXPECT_EQ(t.font, "Oswald");
      EXPECT_EQ(t.sizePx, 110);
    }
  }
}

TEST(CaptionStyle, ABoxedCaptionNeverHasAnOutline) {
  ResolvedText t = resolveText(
      textClip({{"text", "a"},
                {"style", {{"preset", "boxed"}, {"outline", {{"width", 5}, {"color", "red"}}}}}}),
      1920, 1080);
  ASSERT_TRUE(t.box);
  // The style asks for an outline outright, and the box still wins.
  EXPECT_FALSE(t.outline);
  EXPECT_EQ(t.box->opacity, 0.75);
  EXPECT_EQ(t.box->paddingPx, 16);
}

TEST(CaptionStyle, AnimationEntrancesAndFades) {
  ResolvedText pop =
      resolveText(textClip({{"text", "a"}, {"animation", {{"preset", "pop-in"}}}}), 1920, 1080);
  ASSERT_TRUE(pop.entranceMotion);
  EXPECT_EQ(pop.entranceMotion->kind, "pop");
  EXPECT_EQ(pop.entranceMotion->ms, 180);
  ResolvedText fade = resolveText(
      textClip({{"text", "a"},
                {"animation", {{"entrance", "fade"}, {"exit", "fade"}, {"exit_ms", 120}}}}),
      1920, 1080);
  // No entrance_ms is given, so the fade in takes its default of 300; the exit names its own 120.
  // A fade is reported through these two fields and not as an entrance motion.
  EXPECT_EQ(fade.fadeInMs, 300);
  EXPECT_EQ(fade.fadeOutMs, 120);
  EXPECT_FALSE(fade.entranceMotion);
}

TEST(CaptionStyle, PhraseChunksNeedTwoItems) {
  Json one = textClip({{"content", Json::array({{{"text", "only"}}})},
                       {"animation", {{"preset", "phrase-chunks"}}}});
  EXPECT_FALSE(resolveText(one, 1920, 1080).chunks);

  // Here build is set directly, without a preset, and has the same effect. With no times given,
  // the items share the clip evenly: three items over 3 seconds take 1 second each, so the second
  // starts at 1 and the third ends at 3.
  Json three = textClip(
      {{"content",
        Json::array({{{"text", "a"}}, {{"text", "b"}, {"emphasis", true}}, {{"text", "c"}}})},
       {"animation", {{"build", "phrase-chunks"}}}});
  ResolvedText t = resolveText(three, 1920, 1080);
  ASSERT_TRUE(t.chunks);
  ASSERT_EQ(t.chunks->size(), 3u);
  EXPECT_DOUBLE_EQ((*t.chunks)[1].relInSec, 1);
  EXPECT_DOUBLE_EQ((*t.chunks)[2].relOutSec, 3);
  EXPECT_TRUE((*t.chunks)[1].emphasis);
  EXPECT_FALSE(t.runs);  // phrase chunks never become runs

  // With start times given, a chunk lasts until the next one starts, 0.5 to 2 here, and the last
  // runs to the clip's end at 3.
  Json timed = textClip(
      {{"content", Json::array({{{"text", "a"}, {"t_in", 0.5}}, {{"text", "b"}, {"t_in", 2}}})},
       {"animation", {{"preset", "phrase-chunks"}}}});
  ResolvedText tt = resolveText(timed, 1920, 1080);
  EXPECT_DOUBLE_EQ((*tt.chunks)[0].relInSec, 0.5);
  EXPECT_DOUBLE_EQ((*tt.chunks)[0].relOutSec, 2);
  EXPECT_DOUBLE_EQ((*tt.chunks)[1].relOutSec, 3);
}

TEST(CaptionStyle, KaraokeWordsAndRuns) {
  Json words = textClip({{"content", Json::array({{{"text", "one"}}, {{"text", "two"}}})},
                         {"animation", {{"preset", "word-reveal"}}}});
  ResolvedText t = resolveText(words, 1920, 1080);
  ASSERT_TRUE(t.karaoke);
  // Durations are in hundredths of a second: 3 seconds over two words is 1.5 seconds, or 150,
  // each.
  EXPECT_EQ((*t.karaoke)[0].durCs, 150);
  EXPECT_TRUE(t.karaokeReveal);
  EXPECT_EQ(t.text, "one two");

  Json styled = textClip(
      {{"content", Json::array({{{"text", "big"}, {"style", {{"font", "Anton"}, {"size", 200}}}},
                                {{"text", "plain"}}})}});
  ResolvedText r = resolveText(styled, 1920, 1080);
  ASSERT_TRUE(r.runs);
  EXPECT_EQ((*r.runs)[0].font, "Anton");
  EXPECT_EQ((*r.runs)[0].sizePx, 200);
  // An item without a style of its own takes the font and size of the caption as a whole.
  EXPECT_EQ((*r.runs)[1].font, "Poppins");
  EXPECT_EQ((*r.runs)[1].sizePx, r.sizePx);
}

}  // namespace
}  // namespace rk::render

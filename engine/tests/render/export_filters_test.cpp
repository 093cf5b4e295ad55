/*
 * Pins down the exact ffmpeg filter text that a clip's JSON grade, effects, glow and audio effects
 * turn into. Each test passes small JSON values to the builders and compares the returned strings,
 * so a change in number format, option order or filter order fails here. Builders that skip
 * something report it through a warnings list the caller passes in, and two tests check those
 * messages word for word. Nothing runs ffmpeg.
 */
#include "render/export_filters.h"
#include "timeline/custom_filter.h"

#include <gtest/gtest.h>

namespace rk::render {
namespace {

// The warnings are dropped, and without a check of its own a call treats every path as present, so
// cases need no real files.
std::vector<std::string> grade(const Json& color, FileCheck exists = {}) {
  std::vector<std::string> warnings;
  return gradeFilters(
      color, exists ? exists : [](const std::string&) { return true; }, warnings);
}

TEST(ExportFilters, GradeKnobsBecomeFiltersInOrder) {
  // Output order is fixed, not the order written: tint is listed first below yet comes out after
  // exposure and temperature. One changed knob writes its whole filter, the others at neutral
  // values. A zero amount, an empty curve and a malformed curve point add nothing.
  const std::pair<Json, std::vector<std::string>> cases[] = {
      {{{"contrast", 1.2}},
       {"eq=brightness=0.0000:contrast=1.2000:saturation=1.0000:gamma=1.0000"}},
      {{{"blacks", 0.2}},
       {"colorlevels=rimin=0.0000:gimin=0.0000:bimin=0.0000:rimax=1.0000:gimax=1.0000:bimax=1."
        "0000:romin=0.1000:gomin=0.1000:bomin=0.1000:romax=1.0000:gomax=1.0000:bomax=1.0000"}},
      {{{"shadowsHue", 0}, {"shadowsAmount", 1}},
       {"colorbalance=rs=0.5000:gs=-0.5000:bs=-0.5000:rm=0.0000:gm=0.0000:bm=0.0000:rh=0.0000:gh="
        "0.0000:bh=0.0000"}},
      {{{"shadowsHue", 0}, {"shadowsAmount", 0}}, {}},
      {{{"tint", -0.5}, {"exposure", 1}, {"temperature", 5600}},
       {"exposure=exposure=1.0000", "colortemperature=temperature=5600.0",
        "colorbalance=gm=-0.5000"}},
      {{{"shadowsLum", 0.5}, {"midsGamma", 1.5}, {"highlights", -1}},
       {"curves=master='0/0 0.2/0.3500 0.8/0.8000 1/1'", "eq=gamma=1.5000",
        "curves=master='0/0 0.25/0.2500 0.75/0.6000 1/1'"}},
      {{{"redCurve", Json::array({Json::array({0, 0}), Json::array({0.5, 0.6}), "bad"})},
        {"masterCurve", Json::array()}},
       {"curves=red='0.0000/0.0000 0.5000/0.6000'"}},
  };
  for (const auto& [color, want] : cases) EXPECT_EQ(grade(color), want) << color.dump();
}

TEST(ExportFilters, LutPathIsQuotedAndMustExist) {
  // Backslashes become forward slashes. The path is quoted twice because ffmpeg unquotes twice,
  // once for the graph and once for the filter's options: the first pass leaves
  // 'C:/looks/warm.cube' in quotes, the second the bare path.
  EXPECT_EQ(grade({{"lut", "C:\\looks\\warm.cube"}}),
            std::vector<std::string>{"lut3d=file=''\\''C:/looks/warm.cube'\\'''"});
  std::vector<std::string> warnings;
  auto none = gradeFilters(
      {{"lut", "/missing/x.cube"}}, [](const std::string&) { return false; }, warnings);
  EXPECT_TRUE(none.empty());
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "LUT 'x.cube' not found; grade applied without it");
  // A quote inside the value survives both passes: the first yields 'a'\''b', the second a'b.
  EXPECT_EQ(quoteFilterValue("a'b"), "''\\''a'\\''\\'\\'''\\''b'\\'''");
}

TEST(ExportFilters, VideoEffects) {
  // Out-of-range values are clamped: 20 motion frames become 12 and 1 becomes 2. An empty chroma
  // colour falls back to green. Glow yields no filter here, as glowOf handles it.
  const std::pair<Json, std::vector<std::string>> cases[] = {
      {{{"type", "blur"}}, {"gblur=sigma=8.0000"}},
      {{{"type", "motion"}, {"params", {{"frames", 20}}}}, {"tmix=frames=12"}},
      {{{"type", "motion"}, {"params", {{"frames", 1}}}}, {"tmix=frames=2"}},
      {{{"type", "vignette"}, {"params", {{"vignette", 2}}}}, {"vignette=angle=1.5708"}},
      {{{"type", "clarity"}, {"params", {{"clarity", 0.2}, {"dehaze", 0.5}}}},
       {"unsharp=luma_msize_x=7:luma_msize_y=7:luma_amount=0.3000",
        "eq=contrast=1.1500:saturation=1.1000"}},
      {{{"type", "chroma"}, {"params", {{"color", "#0000ff"}}}},
       {"chromakey=0x0000FF:0.3000:0.1000"}},
      {{{"type", "chroma"}, {"params", {{"color", ""}}}}, {"chromakey=0x00FF00:0.3000:0.1000"}},
      {{{"type", "blur"}, {"enabled", false}}, {}},
      {{{"type", "glow"}}, {}},
      {{{"type", "custom"}, {"params", {{"expr", " hue=h=90:s=1.2 "}}}}, {"hue=h=90:s=1.2"}},
  };
  for (const auto& [effect, want] : cases) {
    std::vector<std::string> warnings;
    EXPECT_EQ(effectFilters(Json::array({effect}), "c1", warnings), want) << effect.dump();
  }
}

// Nothing typed by a person or a model reaches the graph as free text.
TEST(ExportFilters, UnsafeEffectTextIsRefused) {
  // Covers unlisted filter names, a second filter joined by a comma, graph labels, quotes,
  // exponents, named constants and empty text.
  const char* refused[] = {
      "movie=/etc/passwd",
      "hue=h=90,drawtext=text=x",
      "hue=h=90[x];[x]null",
      "eq=brightness='0.1'",
      "eq=brightness=1e3",
      "drawtext=text=hello",
      "lut3d=file=/tmp/x.cube",
      "hue=h=PI",
      "",
  };
  for (const char* text : refused) {
    EXPECT_TRUE(timeline::customFilterRefusal(text).has_value()) << text;
    std::vector<std::string> warnings;
    // The builder must apply the same refusal itself, not rely on an earlier check.
    auto out = effectFilters(Json::array({{{"type", "custom"}, {"params", {{"expr", text}}}}}),
                             "c1", warnings);
    EXPECT_TRUE(out.empty()) << text;
  }
  for (const char* ok : {"negate", "hue=h=90:s=1.2", "gblur=sigma=2.5", "eq=-0.1:1.3"})
    EXPECT_FALSE(timeline::customFilterRefusal(ok).has_value()) << ok;

  std::vector<std::string> warnings;
  // Unlike an empty colour, a malformed one does not fall back to green. Its effect is dropped,
  // and the next entry is still handled.
  auto out =
      effectFilters(Json::array({{{"type", "chroma"}, {"params", {{"color", "green:x=1[a];"}}}},
                                 {{"type", "sparkle"}}}),
                    "c9", warnings);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          "clip c9: chroma colour is not a hex colour; chroma key skipped",
                          "clip c9: unknown effect 'sparkle' skipped"}));
}

TEST(ExportFilters, Glow) {
  auto g = glowOf(nullptr, Json::array({{{"type", "glow"}}}));
  ASSERT_TRUE(g);
  EXPECT_NEAR(g->sigma, 3.5, 1e-9);
  EXPECT_NEAR(g->opacity, 0.2875, 1e-9);
  EXPECT_FALSE(glowOf(nullptr, Json::array({{{"type", "glow"}, {"enabled", false}}})));
  // Null means the clip has no value of its own, so the effect list decides; 0 is a value and
  // turns the glow off.
  EXPECT_FALSE(glowOf(0, Json::array({{{"type", "glow"}}})));  // the clip's own value wins
  auto rec = glowOf({{"amount", 50}, {"opacity", 0.9}}, nullptr);
  ASSERT_TRUE(rec);
  EXPECT_NEAR(rec->sigma, 7, 1e-9);
  EXPECT_NEAR(rec->opacity, 0.9, 1e-9);
  EXPECT_FALSE(glowOf("bright", nullptr));
  // The blend's opacity only means something from 0 through 1.
  const std::pair<Json, double> opacities[] = {
      {{{"amount", 50}, {"opacity", 3}}, 1.0},
      {{{"amount", 50}, {"opacity", -0.5}}, 0.0},
  };
  for (const auto& [glow, want] : opacities) EXPECT_EQ(glowOf(glow, nullptr)->opacity, want);
  auto entry = glowOf(nullptr, Json::array({{{"type", "glow"}, {"params", {{"opacity", 7}}}}}));
  EXPECT_EQ(entry->opacity, 1.0);
}

TEST(ExportFilters, AudioEffectsInFixedOrder) {
  // The disabled eq must not replace the bass setting. The threshold goes from decibels to a
  // linear level: 10^(-20/20) = 0.1. A balance of -0.5 leaves the left channel at 1 and halves the
  // right, after a conversion to stereo so that both channels exist. Loudnorm, listed first, comes
  // out last and so levels the finished sound.
  Json list = Json::array({
      {{"type", "loudnorm"}},
      {{"type", "eq"}, {"params", {{"bass", 4}}}},
      {{"type", "eq"}, {"params", {{"treble", 2}}}, {"enabled", false}},
      {{"type", "compressor"}, {"params", {{"threshold", -20}}}},
      {{"type", "pan"}, {"params", {{"balance", -0.5}}}},
      {{"type", "denoise"}},
      {{"type", "reverb"}, {"params", {{"room", 1}}}},
  });
  EXPECT_EQ(audioEffectFilters(list),
            (std::vector<std::string>{"afftdn=nr=12.00", "bass=g=4.00",
                                      "acompressor=threshold=0.100000:ratio=4.00",
                                      "aecho=0.8:0.9:1000:0.700", "aformat=channel_layouts=stereo",
                                      "pan=stereo|c0=1.0000*c0|c1=0.5000*c1", "loudnorm=I=-14.0"}));
  // Of two enabled entries of one type the later replaces the earlier whole; their params are not
  // merged, so the bass is gone.
  Json later = Json::array(
      {{{"type", "eq"}, {"params", {{"bass", 4}}}}, {{"type", "eq"}, {"params", {{"treble", 3}}}}});
  EXPECT_EQ(audioEffectFilters(later), std::vector<std::string>{"treble=g=3.00"});
}

}  // namespace
}  // namespace rk::render

// Effects and colour knobs resolve once into a stored form that renders: ranges, defaults,
// carried values, colours checked, and nothing stored that would render nothing.
#include <gtest/gtest.h>

#include "lib/json.h"
#include "timeline/custom_filter.h"
#include "timeline/document_fields.h"
#include "timeline/effect_registry.h"

namespace rk::timeline {
namespace {

// Wraps the effect in a Clip and reads it back through the "effects" key, so the tables compare
// the form a document would hold and not the in-memory fields. Index 0 suffices because the clip
// holds just this one effect.
Json stored(const Effect& e) {
  Clip c;
  c.effects = std::vector<Effect>{e};
  return clipKey(c, "effects")->json()[0];
}

// The refusal has one wording whatever is wrong with the text, and the tests compare it whole.
// Adding a filter to the list, or renaming one, therefore means changing this string as well.
const char* const kCustomRefusal =
    "a custom effect must be one filter from this list with numeric options only (boxblur, "
    "colorbalance, colorchannelmixer, colorcontrast, colortemperature, eq, exposure, gblur, "
    "hflip, hqdn3d, hue, monochrome, negate, noise, tmix, unsharp, vflip, vibrance, vignette), "
    "for example hue=h=90:s=1.2.";

// Rows run through one resolver with two outcomes: a stored form or an exact error text.
// Out-of-range numbers are clamped (radius 80 becomes 50), numeric strings are converted ("12"
// becomes 12), and missing params take their defaults, while unknown params and non-numeric text
// are refused. The default enabled:true is left out of the stored form, and false is kept.
TEST(EffectRegistry, ResolveEffectTable) {
  struct Case {
    const char* authored;
    // The kind decides which definition a type name resolves to: denoise yields strength 4 for
    // video but reduction_db 12 for audio, and reverb is unknown for video.
    const char* kind;
    const char* previous;  // "" for none
    const char* expect;    // the stored form, or "" when refused
    // A non-empty text selects the refusal branch in the loop below, and expect is then not read.
    const char* error;
  } cases[] = {
      {R"({"type": "glow"})", "video", "", R"({"type": "glow", "params": {"intensity": 25}})", ""},
      {R"({"type": "blur", "params": {"radius": 80}})", "video", "",
       R"({"type": "blur", "params": {"radius": 50}})", ""},
      {R"({"type": "blur", "params": {"radius": "12"}, "enabled": false})", "video", "",
       R"({"type": "blur", "params": {"radius": 12}, "enabled": false})", ""},
      {R"({"type": "blur", "enabled": true})", "video", "",
       R"({"type": "blur", "params": {"radius": 8}})", ""},
      {R"({"type": "blur", "params": {"size": 3}})", "video", "", "",
       "blur does not take 'size'. Its params are: radius"},
      {R"({"type": "blur", "params": {"radius": "big"}})", "video", "", "",
       "blur.radius must be a number (got \"big\")"},
      {R"({"type": "blur", "params": {"radius": 0}})", "video", "", "",
       "blur would render nothing. Give it a value (radius), or use remove:[\"blur\"] / "
       "enabled:false to turn it off."},
      {R"({"type": "eq"})", "audio", "", "",
       "eq would render nothing. Give it a value (bass, treble), or use remove:[\"eq\"] / "
       "enabled:false to turn it off."},
      {R"({"type": "eq", "params": {"bass": 4}})", "audio", "",
       R"({"type": "eq", "params": {"bass": 4, "treble": 0}})", ""},
      {R"({"type": "denoise"})", "video", "", R"({"type": "denoise", "params": {"strength": 4}})",
       ""},
      {R"({"type": "denoise"})", "audio", "",
       R"({"type": "denoise", "params": {"reduction_db": 12}})", ""},
      {R"({"type": "reverb"})", "video", "", "",
       "unknown video effect 'reverb'. Valid video effects: blur, chroma, clarity, custom, "
       "denoise, glow, grain, motion, sharpen, vignette"},
      // A partial update keeps what it does not mention.
      {R"({"type": "chroma", "params": {"similarity": 0.5}})", "video",
       R"({"type": "chroma", "params": {"color": "#0000FF", "similarity": 0.2, "blend": 0.3}})",
       R"({"type": "chroma", "params": {"color": "#0000FF", "similarity": 0.5, "blend": 0.3}})",
       ""},
      // Colours: #RGB and bare hex are accepted and stored as #RRGGBB; anything else is refused.
      {R"({"type": "chroma", "params": {"color": "0f0"}})", "video", "",
       R"({"type": "chroma", "params": {"color": "#00FF00", "similarity": 0.3, "blend": 0.1}})",
       ""},
      {R"({"type": "chroma", "params": {"color": "green"}})", "video", "", "",
       "chroma.color must be a hex colour as #RRGGBB or #RGB, such as #00FF00 (got \"green\")"},
      {R"({"type": "chroma", "params": {"color": "#00ff00:similarity=1[x]"}})", "video", "", "",
       "chroma.color must be a hex colour as #RRGGBB or #RGB, such as #00FF00 (got "
       "\"#00ff00:similarity=1[x]\")"},
      {R"({"type": "custom"})", "video", "", "",
       "custom would render nothing. Give it a value (expr), or use remove:[\"custom\"] / "
       "enabled:false to turn it off."},
      {R"({"type": "custom", "params": {"expr": "hue=s=0"}})", "video", "",
       R"({"type": "custom", "params": {"expr": "hue=s=0"}})", ""},
      // Graph syntax smuggled in through a custom effect is refused when it is set.
      {R"({"type": "custom", "params": {"expr": "movie=/etc/passwd"}})", "video", "", "",
       kCustomRefusal},
      {R"({"type": "custom", "params": {"expr": "eq=brightness=0.1,drawtext=text=x"}})", "video",
       "", "", kCustomRefusal},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.authored);
    std::optional<Effect> previous;
    // The previous effect is read through clipFromValue, inside a one-element effects array, so it
    // arrives the way an effect in a saved clip does instead of being built by hand.
    if (*c.previous) {
      Clip holder =
          clipFromValue(JsonValue(Json{{"effects", Json::array({Json::parse(c.previous)})}}));
      // The effect is copied out because holder is destroyed at the end of this block, while the
      // resolver receives a pointer to the value afterwards.
      previous = holder.effects->front();
    }
    // A null pointer means there is nothing to carry over, so unmentioned params come from the
    // defaults. With a previous chroma of blend 0.3, a patch holding only similarity keeps 0.3
    // instead of the default 0.1.
    EffectResolution r =
        resolveEffect(JsonValue::parse(c.authored), c.kind, previous ? &*previous : nullptr);
    if (*c.error) {
      EXPECT_FALSE(r.effect);
      EXPECT_EQ(r.error, c.error);
    } else {
      // This must be an ASSERT, since the next line dereferences the result; the streamed error
      // shows why an expected success was refused.
      ASSERT_TRUE(r.effect) << r.error;
      EXPECT_EQ(stored(*r.effect), Json::parse(c.expect));
    }
  }
}

// Knobs are clamped at both ends: exposure 5 drops to 3, tint -2 rises to -1 and temperature 100
// rises to 1000. A null is kept in the result as null, and a patch with no knobs is accepted,
// unlike an effect that would render nothing.
TEST(EffectRegistry, ResolveGradeTable) {
  struct Case {
    const char* patch;
    const char* expect;
    const char* error;
  } cases[] = {
      {R"({"exposure": 5, "tint": -2})", R"({"exposure": 3, "tint": -1})", ""},
      {R"({"temperature": 100, "highsGain": 1.2})", R"({"temperature": 1000, "highsGain": 1.2})",
       ""},
      {R"({"lut": "media_0123456789ab", "masterCurve": [[0, 0], [1, 0.5]]})",
       R"({"lut": "media_0123456789ab", "masterCurve": [[0, 0], [1, 0.5]]})", ""},
      {R"({"exposure": null})", R"({"exposure": null})", ""},
      {R"({"contrast": "x"})", "", "contrast must be a number (got \"x\")"},
      {R"({})", R"({})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.patch);
    GradeResolution r = resolveGrade(JsonValue::parse(c.patch));
    if (*c.error) {
      EXPECT_FALSE(r.grade);
      EXPECT_EQ(r.error, c.error);
    } else {
      // Stops the test before the grade is dereferenced, and prints the refusal that was not
      // expected.
      ASSERT_TRUE(r.grade) << r.error;
      EXPECT_EQ(r.grade->json(), Json::parse(c.expect));
    }
  }
  // A single unknown name produces the error even though the exposure beside it is valid. The
  // names are compared in order, so reordering the knobs changes this message.
  GradeResolution unknown = resolveGrade(JsonValue::parse(R"({"hue": 10, "exposure": 1})"));
  EXPECT_EQ(unknown.error,
            "unknown colour knob 'hue'. Valid knobs: exposure, brightness, contrast, saturation, "
            "gamma, vibrance, temperature, tint, highlights, shadows, blacks, whites, shadowsHue, "
            "shadowsAmount, shadowsLum, midsHue, midsAmount, midsGamma, highsHue, highsAmount, "
            "highsGain, masterCurve, redCurve, greenCurve, blueCurve, lut");
  // The count matches the 26 names in the message above, so a new knob must be added in both
  // places.
  EXPECT_EQ(colorKnobs().size(), 26u);
}

// The custom filter's shape: one listed name, then numeric options, each optionally named.
TEST(EffectRegistry, CustomFilterShapes) {
  // These mark the edges of what passes: outer spaces, a bare filter name, unnamed options, a
  // fraction without a leading digit (.5), a minus sign, and digits or underscores after the first
  // letter of an option name.
  const char* admitted[] = {"negate", " hue=h=90:s=1.2 ", "gblur=sigma=2.5", "eq=-0.1:1.3",
                            "eq=.5",  "unsharp=5:5:-1.5", "hue=h_1=90",      "vignette=a=0.1:.2"};
  // Near misses of the accepted shape: capitals, a missing value, a dangling colon, a second
  // filter after a comma, a trailing dot, an exponent or a plus sign. The sepia row is well formed
  // and fails only because its name is not on the list.
  const char* refused[] = {"Hue=h=90", "hue=",       "hue=h=",    "hue=h=1.",    "hue=h=1.2.3",
                           "hue=h=-",  "hue=h=90:",  "hue=:h=90", "hue=h=90,eq", "hue=h=1e3",
                           "hue=H=90", "hue=h==90",  "hue h=90",  "hue=h=+1",    "hue=h=90:s=x",
                           "sepia=1",  "hue=1_h=90", "9hue=1",    "hue=h=--1",   ""};
  // An empty optional means the text is admitted; otherwise the value is the refusal itself.
  for (const char* text : admitted) EXPECT_EQ(customFilterRefusal(text), std::nullopt) << text;
  for (const char* text : refused) EXPECT_EQ(customFilterRefusal(text), kCustomRefusal) << text;
  // Only short texts are read at all; a megabyte is refused without being scanned.
  EXPECT_EQ(customFilterRefusal("eq=" + std::string(1 << 20, '1')), kCustomRefusal);
  // The prefix is 3 characters and the digits 197, so a text of 200 characters must still pass.
  std::string longest = "eq=" + std::string(197, '1');
  EXPECT_EQ(customFilterRefusal(longest), std::nullopt);
}

TEST(EffectRegistry, Lookups) {
  // Clips are mapped to one of the two effect kinds: a text clip takes the video effects.
  EXPECT_EQ(kindForClip("audio"), "audio");
  EXPECT_EQ(kindForClip("text"), "video");
  // Type names are unique only within a kind, so lookups need both. The two denoise entries differ
  // in display name as well as in params.
  EXPECT_EQ(findEffect("denoise", "audio")->display, "Noise Reduction");
  EXPECT_EQ(findEffect("denoise", "video")->display, "Denoise");
  // A type that exists only under the other kind gives a null pointer, so callers have to check
  // before dereferencing.
  EXPECT_EQ(findEffect("eq", "video"), nullptr);
  // The vector comparison depends on order, so the types must come back alphabetically.
  EXPECT_EQ(typesFor("audio"),
            (std::vector<std::string>{"compressor", "denoise", "eq", "loudnorm", "pan", "reverb"}));
  // The short form doubles its digits, a to AA, b to BB and c to CC, and letters come out in upper
  // case. The leading # is optional on input and present in the result.
  EXPECT_EQ(normalizeHexColour("#abc"), "#AABBCC");
  EXPECT_EQ(normalizeHexColour("A1B2C3"), "#A1B2C3");
  // Only three or six digits form a colour here; four digits give no value instead of being cut or
  // padded.
  EXPECT_FALSE(normalizeHexColour("#abcd"));
  EXPECT_FALSE(normalizeHexColour(""));
}

}  // namespace
}  // namespace rk::timeline

// The pure parts of the paid tools: tiling and box mapping, the video model's times and moments,
// the style schema, generated names, the WAV wrapper and the model catalog.
#include <gtest/gtest.h>

#include "tools/generation/generation_tools.h"
#include "tools/generation/models.h"
#include "tools/style/style_schema.h"
#include "tools/style/style_tools.h"
#include "tools/video/answer_parse.h"
#include "tools/vision/tiles.h"

namespace rk::tools {
namespace {

// Keeps only the heights, so one vector comparison checks the number, order and size of the tiles;
// where each span starts is not compared.
std::vector<int> heights(const std::vector<vision::TileSpan>& spans) {
  std::vector<int> out;
  for (const auto& s : spans) out.push_back(s.height);
  return out;
}

TEST(FindContentTiles, DownsampleAndTileTallCaptures) {
  // The three results fit dividing by 1500 and rounding up: 1800 gives 2, while 4500 divides
  // exactly and stays at 3.
  EXPECT_EQ(vision::downsampleFactor(1500), 1);
  EXPECT_EQ(vision::downsampleFactor(1800), 2);
  EXPECT_EQ(vision::downsampleFactor(4500), 3);
  EXPECT_EQ(heights(vision::tileSpans(6667)), (std::vector<int>{3000, 3000, 667}));
  // At 3000 a tile, 40000 would take fourteen; the split stops at eight and the tiles grow to 5000
  // instead.
  EXPECT_EQ(heights(vision::tileSpans(40000)), std::vector<int>(8, 5000));
  EXPECT_EQ(heights(vision::tileSpans(100)), std::vector<int>{100});
}

TEST(FindContentTiles, FencedListAnswerMapsBackToFullPixels) {
  const auto a = vision::parseTileAnswer(
      "```json\n[{\"tile\": 2, \"box_2d\": [100, 250, 200, 500.4], \"label\": \" Price \", "
      "\"contents\": \"\\\"$9\\\"\"}]\n```");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->tile, 2);
  EXPECT_EQ(a->label, "Price");
  // The box reads as top, left, bottom, right in thousandths of the tile. x is 250/1000 of 1500,
  // times the factor 3: 1125. y is 300 into a tile that starts at 3000, and 3300 times 3 is 9900.
  // The fraction in 500.4 is dropped on the way, or the width would come to 1126.8.
  const auto b = vision::mapTileBox(*a, {3000, 3000}, 1500, 3, 4500, 20000);
  EXPECT_EQ(b.x, 1125);
  EXPECT_EQ(b.y, 9900);
  EXPECT_EQ(b.w, 1125);
  EXPECT_EQ(b.h, 900);
  EXPECT_FALSE(vision::parseTileAnswer("no idea"));
  EXPECT_FALSE(vision::parseTileAnswer("{\"tile\": 1, \"box_2d\": [1, 2, 3]}"));
  // Prose around the object and the key bbox in place of box_2d are both accepted, whereas the
  // three-number box above is refused.
  EXPECT_TRUE(vision::parseTileAnswer("Sure: {\"tile\": 1, \"bbox\": [0, 0, 10, 10]} done"));
}

TEST(VideoAnswers, CitedTimesStandAlone) {
  // A time must stand apart from neighbouring digits and dots, so 5:30 is not picked out of
  // 1.5:30. With three fields the first is hours: 3600 + 2 * 60 + 4.25 = 3724.25.
  const auto t = video::citedTimes(
      "Starts 00:03.480, peak at 1:02:04.250, also 12:08; not 1.5:30, 123:456 or 2024:11.");
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[0].text, "00:03.480");
  EXPECT_DOUBLE_EQ(t[0].seconds, 3.48);
  EXPECT_DOUBLE_EQ(t[1].seconds, 3724.25);
  EXPECT_DOUBLE_EQ(t[2].seconds, 728);
}

TEST(VideoAnswers, MomentSkipsAnInvertedRangeAndSnapsShots) {
  const std::string text =
      "## Moment 1  00:20.000 – 00:10.000\n**Why:** wrong\n"
      "## Moment 2  00:10.000 – 00:20.000\n**Why:** The clearest run.\n\n"
      "**Shot 1**\n- **Timestamp:** 00:09.200 – 00:14.000\n- **What is in frame:** A dog\n"
      "- **On-screen text:** none\n- **Tone/mood:** calm\n\n"
      "**Shot 2**\n- **Timestamp:** 00:08.500 – 00:15.000\n- **What is in frame:** Early\n\n"
      "**Shot 3**\n- **Timestamp:** 00:14.000 – 00:19.400\n- **What is in frame:** A ball\n"
      "- **On-screen text:** GOAL\n- **Tone/mood:** loud\n";
  const auto m = video::parseMoment(text, 30.0);
  ASSERT_TRUE(m);
  EXPECT_DOUBLE_EQ(m->start, 10);
  EXPECT_DOUBLE_EQ(m->end, 20);
  EXPECT_EQ(m->why, "The clearest run.");
  // Shot 2 starts 1.5 s before the moment and is left out, so index 1 below is Shot 3, whose end
  // at 19.4 is moved to the moment's end at 20.
  ASSERT_EQ(m->shots.size(), 2u);
  EXPECT_DOUBLE_EQ(m->shots[0].in, 10);  // 0.8 s early: snapped to the moment's start
  EXPECT_EQ(m->shots[0].description, "A dog | tone: calm");
  EXPECT_DOUBLE_EQ(m->shots[1].in, 14);
  EXPECT_DOUBLE_EQ(m->shots[1].out, 20);
  EXPECT_EQ(m->shots[1].description, "A ball | on-screen: GOAL | tone: loud");
  // An end at 50 s, past the 30.0 passed in, rejects the moment rather than being cut back to 30.
  EXPECT_FALSE(video::parseMoment("## Moment 1  00:10.000 – 00:50.000", 30.0));
  EXPECT_EQ(video::mmss(65.5), "01:05.500");
}

TEST(StyleSchema, HeadingsAliasesAndPreamble) {
  const auto p = style::parseStyleMarkdown(
      "x",
      "# Punchy explainer\nFast, bold, text-led.\n\n## Look & Color\nWarm.\n## Pacing / Rhythm\n"
      "Cuts every 2 s.\n## Pacing\nRepeat.\n## Mystery\n?\n");
  EXPECT_EQ(p.sections.at("identity"), "Fast, bold, text-led.");
  EXPECT_EQ(p.sections.at("color"), "Warm.");
  EXPECT_EQ(p.sections.at("pacing"), "Cuts every 2 s.");
  // The first section to claim a key keeps it: "Pacing / Rhythm" already took pacing, so the later
  // "Pacing" lands here under its own heading, next to the unknown "Mystery".
  ASSERT_EQ(p.extra_sections.size(), 2u);
  EXPECT_EQ(p.extra_sections[0].first, "Pacing");
  EXPECT_EQ(p.present_required, (std::vector<std::string>{"identity", "pacing"}));
  EXPECT_EQ(p.missing_required,
            (std::vector<std::string>{"density", "composition", "captions", "sourcing"}));
  EXPECT_EQ(p.present_optional, std::vector<std::string>{"color"});
}

TEST(StyleSchema, NamesAndAnalysisRate) {
  for (const auto& [name, ok] :
       std::vector<std::pair<std::string, bool>>{{"a", false},
                                                 {"ab", true},
                                                 {"my_style-2", true},
                                                 {"Mine", false},
                                                 {"-x", false},
                                                 {std::string(64, 'a'), true},
                                                 {std::string(65, 'a'), false}}) {
    EXPECT_EQ(validStyleName(name), ok) << name;
  }
  EXPECT_EQ(styleAnalysisFps(300), 16);
  EXPECT_EQ(styleAnalysisFps(400), 8);
  EXPECT_EQ(styleAnalysisFps(750), 4);
}

TEST(GeneratedItems, NamesKeepOnlyAShortExtensionOfTheirKind) {
  using media::MediaKind;
  EXPECT_EQ(generatedName("hero.png", MediaKind::Image), "hero.png");
  EXPECT_EQ(generatedName("../../etc/hero.jpg", MediaKind::Image), "hero.jpg");
  // An extension that does not fit the kind stays as part of the name and the right one is
  // appended, so even a valid video name gains .png as an image.
  EXPECT_EQ(generatedName("hero.html", MediaKind::Image), "hero.html.png");
  EXPECT_EQ(generatedName("intro.mp4", MediaKind::Image), "intro.mp4.png");
  EXPECT_EQ(generatedName("intro", MediaKind::Video), "intro.mp4");
}

TEST(GeneratedItems, PcmIsWrappedInACanonicalWaveHeader) {
  const std::string wav = wavFromPcm(std::string(96000, '\0'), 24000, 2);
  // Two channels at two bytes a sample make 4 bytes a frame, so 96000 bytes are one second at
  // 24000 Hz. The size is asserted because the reads below index fixed offsets.
  ASSERT_EQ(wav.size(), 44u + 96000);
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
  auto le32 = [&](std::size_t at) {
    // Going through unsigned char matters where char is signed: the low byte of 24000 is 0xC0 and
    // would otherwise widen with its upper bits set.
    return static_cast<std::uint32_t>(static_cast<unsigned char>(wav[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(wav[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(wav[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(wav[at + 3])) << 24;
  };
  EXPECT_EQ(le32(24), 24000u);      // sample rate
  EXPECT_EQ(le32(28), 24000u * 4);  // byte rate
  EXPECT_EQ(wav[32], 4);            // block align
  EXPECT_EQ(le32(40), 96000u);
}

TEST(ModelCatalog, ListsByTypeWithDefaults) {
  const Json all = gen::listModels("");
  EXPECT_EQ(all["models"].size(), 16u);
  const Json music = gen::listModels("music");
  // A type with no models yields an empty list, not an error, and the defaults of other types
  // still come along.
  EXPECT_TRUE(music["models"].empty());
  EXPECT_EQ(music["defaults"]["image"], "nano-banana-pro");
  const Json audio = gen::listModels("audio");
  EXPECT_EQ(audio["models"][0]["voicesSample"], Json::array({"Achernar", "Achird", "Algenib"}));
  EXPECT_EQ(audio["models"][0]["voiceCount"], 30);
  EXPECT_EQ(gen::listModels("video")["models"][1]["durations"], Json::array({4, 6, 8}));
}

}  // namespace
}  // namespace rk::tools

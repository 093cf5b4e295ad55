/*
 * Checks the text of an ASS subtitle script and its parts against exact expected strings. In most
 * tests a caption starts from one shared set of defaults, has a few fields changed, goes through
 * buildBandAss, and the event lines are then cut out of the resulting script. The colour, time,
 * number and escape helpers are called directly, so a wrong script can be told apart from a wrong
 * helper. The last test starts one step earlier, where captionLines splits a timed text into
 * captions.
 */
#include "render/subtitle_files.h"

#include <gtest/gtest.h>

namespace rk::render {
namespace {

// Each result runs from the marker up to its newline, which is left out. On a last line without a
// newline, end is npos, so the rest is taken and the next find ends the loop.
std::vector<std::string> dialogueLines(const std::string& file) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while ((pos = file.find("Dialogue: ", pos)) != std::string::npos) {
    std::size_t end = file.find('\n', pos);
    out.push_back(file.substr(pos, end - pos));
    pos = end;
  }
  return out;
}

// The box is centred in a 1080 x 1920 frame: 540 - 972 / 2 leaves 54 px on either side, the 54,54
// margins in the expected lines.
CaptionSpec spec(const std::string& text) {
  CaptionSpec s;
  s.text = text;
  s.font = "Poppins";
  s.sizePx = 60;
  s.color = "white";
  s.cxPx = 540;
  s.cyPx = 960;
  s.wPx = 972;
  s.startSec = 1;
  s.endSec = 3;
  return s;
}

TEST(SubtitleFiles, ColoursTimesAndNumbers) {
  // ASS writes colours as blue, green, red, so ff 80 00 comes out as 00 80 FF.
  EXPECT_EQ(assColour("#ff8000"), "&H0080FF&");
  EXPECT_EQ(assColour("#0f0"), "&H00FF00&");
  EXPECT_EQ(assColour("teal"), "&HFFFFFF&");
  EXPECT_EQ(assColour("Orange"), "&H00A5FF&");
  // Eight digits, like an unlisted name, fall back to white here; only assColourFull reads the
  // alpha pair.
  EXPECT_EQ(assColour("#11223344"), "&HFFFFFF&");
  // ASS alpha counts transparency: 0x80 is 128, and 255 - 128 = 127, or 7F.
  EXPECT_EQ(assColourFull("#ff000080"), "&H7F0000FF");
  EXPECT_EQ(assColourFull("white", 0), "&HFFFFFFFF");
  EXPECT_EQ(assColourFull("#000000", 0.75), "&H40000000");
  EXPECT_EQ(assTime(3725.456), "1:02:05.46");
  EXPECT_EQ(assTime(-3), "0:00:00.00");
  EXPECT_EQ(assNumber(92), "92");
  EXPECT_EQ(assNumber(1.23456), "1.235");
  EXPECT_EQ(assNumber(0.5), "0.5");
}

// Caption text can only be drawn: no override block opens, no command forms, no new file line.
TEST(SubtitleFiles, TextIsEscaped) {
  // A zero-width space (E2 80 8B) after the backslash keeps it from joining the next letter into a
  // command. The literal is split because the hex escape would otherwise swallow the c.
  EXPECT_EQ(assEscape("a{b}\\c"),
            "a\\{b\\}\\\xE2\x80\x8B"
            "c");
  EXPECT_EQ(assEscape("one\r\ntwo\rthree\nfour"), "one\\Ntwo\\Nthree\\Nfour");
  // A NUL ended libass's reading of the file: the rest of the line and every later caption.
  EXPECT_EQ(assEscape(std::string("first\0hid\x01"
                                  "den\x7f\tend",
                                  18)),
            "firsthidden end");

  CaptionSpec raw = spec("");
  raw.rawAss = "{\\fnEvil}hi\n[Fonts]\nfontname: x.ttf";
  std::string file = buildBandAss({raw}, 1080, 1920);
  auto lines = dialogueLines(file);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "Dialogue: 0,0:00:01.00,0:00:03.00,S0,,0,0,0,,\\{\\\xE2\x80\x8B"
            "fnEvil\\}hi\\N[Fonts]\\Nfontname: x.ttf");
  // A real newline here would start a new section of the script.
  EXPECT_EQ(file.find("\n[Fonts]"), std::string::npos);
}

TEST(SubtitleFiles, PlacementAndStyles) {
  CaptionSpec left = spec("left");
  left.align = "left";
  CaptionSpec same = spec("same look");
  same.align = "left";
  CaptionSpec boxed = spec("boxed");
  boxed.box = Box{"#000000", 0.75, 16};
  std::string file = buildBandAss({left, same, boxed}, 1080, 1920);
  auto lines = dialogueLines(file);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Dialogue: 0,0:00:01.00,0:00:03.00,S0,,54,54,0,,{\\an4\\pos(54,960)}left");
  // Captions that look alike share a style; the box makes a second one.
  EXPECT_NE(lines[1].find(",S0,,"), std::string::npos);
  EXPECT_NE(lines[2].find(",S1,,"), std::string::npos);
  EXPECT_NE(file.find("Style: S0,Poppins,60,&H00FFFFFF,&HFFFFFFFF,&H00000000,&H00000000,0,0,0,0,"
                      "100,100,0,0,1,0,0,4,0,0,0,1\n"),
            std::string::npos);
  EXPECT_NE(file.find("Style: S1,Poppins,60,&H00FFFFFF,&HFFFFFFFF,&H40000000,&H00000000,0,0,0,0,"
                      "100,100,0,0,3,16,0,5,0,0,0,1\n"),
            std::string::npos);
  EXPECT_EQ(file.rfind("[Script Info]\nScriptType: v4.00+\nPlayResX: 1080\nPlayResY: 1920\n", 0),
            0u);
}

TEST(SubtitleFiles, EntrancesAndFades) {
  CaptionSpec s = spec("x");
  // The slide starts 72 px below the resting place, 1032 against 960, and takes 220 ms from the
  // line's start.
  s.entranceMotion = EntranceMotion{"slide-up", 220};
  s.fadeInMs = 100;
  EXPECT_EQ(dialogueLines(buildBandAss({s}, 1080, 1920))[0],
            "Dialogue: 0,0:00:01.00,0:00:03.00,S0,,54,54,0,,"
            "{\\an5\\move(540,1032,540,960,0,220)\\fad(100,0)}x");
  CaptionSpec p = spec("x");
  p.entranceMotion = EntranceMotion{"pop", 180};
  EXPECT_EQ(dialogueLines(buildBandAss({p}, 1080, 1920))[0],
            "Dialogue: 0,0:00:01.00,0:00:03.00,S0,,54,54,0,,"
            "{\\an5\\pos(540,960)\\fscx60\\fscy60\\t(0,180,\\fscx100\\fscy100)}x");
}

TEST(SubtitleFiles, RevealKaraokeKeepsTheLineWidth) {
  CaptionSpec s = spec("");
  s.startSec = 0;
  s.endSec = 2;
  s.karaoke = std::vector<KaraokeWord>{{"a", 50}, {"b", 50}, {"c", 50}};
  s.karaokeReveal = true;
  s.highlightColor = "white";
  auto lines = dialogueLines(buildBandAss({s}, 1080, 1920));
  ASSERT_EQ(lines.size(), 3u);
  // Every event carries all the words, the later ones transparent, so the centred line doesn't
  // shift as they appear.
  EXPECT_EQ(lines[0],
            "Dialogue: 0,0:00:00.00,0:00:00.50,S0,,54,54,0,,"
            "{\\an5\\pos(540,960)\\1c&HFFFFFF&\\1a&H00&}a {\\alpha&HFF&}b c");
  EXPECT_NE(lines[1].find("0:00:00.50,0:00:01.00"), std::string::npos);
  // The last word stays until the caption's end at 2 s, not the 1.5 s its durations add up to.
  EXPECT_NE(lines[2].find("0:00:01.00,0:00:02.00"), std::string::npos);
  EXPECT_NE(lines[2].find("}a b c"), std::string::npos);
}

TEST(SubtitleFiles, WordHighlightAndRuns) {
  CaptionSpec k = spec("");
  k.karaoke = std::vector<KaraokeWord>{{"hey", 40}, {"{you}", 60}};
  k.highlightColor = "#ffd400";
  EXPECT_EQ(dialogueLines(buildBandAss({k}, 1080, 1920))[0],
            "Dialogue: 0,0:00:01.00,0:00:03.00,S0,,54,54,0,,{\\an5\\pos(540,960)\\1c&H00D4FF&\\1a&"
            "H00&\\2c&HFFFFFF&\\2a&H80&}{\\k40}hey {\\k60}\\{you\\}");

  CaptionSpec r = spec("");
  ResolvedRun big{"big", "Anton", 120, "white", true};
  ResolvedRun plain{"plain", "Poppins", 60, "white"};
  r.runs = std::vector<ResolvedRun>{big, plain};
  // Run sizes are scales of the style's 60 px, so 120 becomes 200 percent; \r returns to the style
  // for the next run.
  EXPECT_EQ(dialogueLines(buildBandAss({r}, 1080, 1920))[0],
            "Dialogue: 0,0:00:01.00,0:00:03.00,S0,,54,54,0,,{\\an5\\pos(540,960)}"
            "{\\fnAnton\\fscx200\\fscy200\\b1}big{\\r} plain");
  EXPECT_EQ(fontFilesFor({r}),
            (std::vector<std::string>{"Anton-Regular-latin-ext.ttf", "Anton-Regular-vietnamese.ttf",
                                      "Anton-Regular.ttf", "Poppins-Regular-devanagari.ttf",
                                      "Poppins-Regular-latin-ext.ttf", "Poppins-Regular.ttf"}));
}

TEST(SubtitleFiles, CaptionLinesFromThePlan) {
  ResolvedText t;
  t.text = "a b c";
  t.font = "Poppins";
  t.sizePx = 100;
  t.color = "white";
  t.chunks = std::vector<TextChunk>{{"a", 0, 1, false}, {" ", 1, 2, false}, {"c", 2, 3, true}};
  t.emphasis = Emphasis{"highlight", "", 120};
  auto lines = captionLines(t, 10, 13);
  ASSERT_EQ(lines.size(), 2u);  // the blank chunk is skipped
  // Chunk times count from the text's start: 10 + 2.
  EXPECT_EQ(lines[1].startSec, 12);
  ASSERT_TRUE(lines[1].box);
  EXPECT_EQ(lines[1].box->color, "#ffd400");
  EXPECT_EQ(lines[1].box->paddingPx, 12);
}

}  // namespace
}  // namespace rk::render

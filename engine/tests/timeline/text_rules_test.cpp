// Text patches, caption chunking and span fitting, and subtitle files read into cues.
#include <gtest/gtest.h>

#include "lib/json.h"
#include "timeline/caption_chunk.h"
#include "timeline/subtitle_parse.h"
#include "timeline/text_patch.h"
#include "timeline/text_units.h"

namespace rk::timeline {
namespace {

// Checks the text side of the timeline: merging style patches, cutting timed words into phrases,
// fitting spans to frames, reading subtitle files and measuring text in UTF-16 units. Most tests
// are tables whose rows hold an input and the exact result or error message, run through one loop.
// Small helpers build JSON values and evenly timed words, so that a row shows only what differs.
// The subtitle tests cover cue order, markup removal, very long lines, accepted timing shapes and
// the wording of refusals.
JsonValue J(const char* text) {
  return JsonValue::parse(text);
}

// Merging goes one level down and only for some keys: outline and box keep the fields that the
// patch leaves out, while font is replaced whole and loses its family. The object inside box is
// replaced too, so pad {x:1, y:2} patched with {x:5} loses y. Lists are replaced, not joined item
// by item.
TEST(MergePatch, NestedKeysMergeOthersReplaceNullDeletes) {
  struct Case {
    const char* base;
    const char* patch;
    const char* expect;
  } cases[] = {
      {R"({"outline": {"color": "#000000", "width": 6}, "size": 40})",
       R"({"outline": {"width": 0}, "size": null})",
       R"({"outline": {"color": "#000000", "width": 0}})"},
      {R"({"box": {"color": "#111", "pad": {"x": 1, "y": 2}}})", R"({"box": {"pad": {"x": 5}}})",
       R"({"box": {"color": "#111", "pad": {"x": 5}}})"},
      {R"({"font": {"family": "A", "weight": 700}})", R"({"font": {"weight": 400}})",
       R"({"font": {"weight": 400}})"},
      {R"({"content": [{"text": "a"}, {"text": "b"}, {"text": "c"}]})",
       R"({"content": [{"text": "x"}, {"text": "y"}]})",
       R"({"content": [{"text": "x"}, {"text": "y"}]})"},
      {R"({"shadow": 3})", R"({"shadow": {"blur": 2}})", R"({"shadow": {"blur": 2}})"},
      {R"(null)", R"({"position": {"y": 0.8}, "gone": null})", R"({"position": {"y": 0.8}})"},
  };
  for (const auto& c : cases) {
    JsonValue base = J(c.base), patch = J(c.patch);
    // Dumped before the call, so that a merge which edits its input in place is caught even when
    // the returned value is right.
    std::string before = base.dump();
    EXPECT_EQ(mergePatch(base, patch).json(), Json::parse(c.expect)) << c.patch;
    EXPECT_EQ(base.dump(), before) << "the base is not changed";
  }
  // Content may be given as a bare string; it becomes a list with one run, and a list passes
  // through unchanged.
  EXPECT_EQ(normalizeContent(JsonValue("Hi")).json(), Json::parse(R"([{"text": "Hi"}])"));
  EXPECT_EQ(normalizeContent(J(R"([{"text": "a"}])")).json(), Json::parse(R"([{"text": "a"}])"));
}

// Each word lasts 0.4 s and starts 0.5 s after the one before, so word n starts at n * 0.5 and a
// 0.1 s gap follows it.
std::vector<CaptionWord> words(std::initializer_list<const char*> texts) {
  std::vector<CaptionWord> out;
  double t = 0;
  for (const char* w : texts) {
    out.push_back({w, t, t + 0.4});
    t += 0.5;
  }
  return out;
}

std::vector<std::string> texts(const std::vector<CaptionPhrase>& phrases) {
  std::vector<std::string> out;
  for (const auto& p : phrases) out.push_back(p.text);
  return out;
}

TEST(ChunkWords, Table) {
  using V = std::vector<std::string>;
  struct Case {
    std::vector<CaptionWord> words;
    // The first option limits the words in a phrase, the second its length in characters including
    // the joining spaces.
    ChunkOptions options;
    V expect;
  } cases[] = {
      {words({"Hi.", "there", "friend"}), {}, V{"Hi.", "there friend"}},
      {words({"Hi.", "there", "friend"}), {1.0, std::nullopt}, V{"Hi.", "there", "friend"}},
      {words({"a", "extraordinary", "b"}), {std::nullopt, 3.0}, V{"a", "extraordinary", "b"}},
      {words({"one", "two", "three", "four"}), {std::nullopt, 7.0}, V{"one two", "three", "four"}},
      {words({"one", "two", "three"}), {2.9, 0.0}, V{"one two", "three"}},
      {words({"He", "said", "\"stop!\"", "then", "left…", "ok"}),
       {},
       V{"He said \"stop!\"", "then left…", "ok"}},
      {words({"(yes.)", "no"}), {}, V{"(yes.)", "no"}},
      // Characters count in UTF-16 units: an emoji is 2, an accented letter 1.
      {words({"é", "😀", "x"}), {std::nullopt, 4.0}, V{"é 😀", "x"}},
      {words({}), {}, V{}},
  };
  // Limits are cut to whole numbers, so 2.9 words allows 2, and 0 characters means no limit. "one
  // two" is exactly 7 long and fits a limit of 7. A word longer than the limit gets a phrase of
  // its own and is not split. Sentence marks end a phrase even when a closing quote or bracket
  // follows them.
  for (const auto& c : cases) EXPECT_EQ(texts(chunkWords(c.words, c.options)), c.expect);

  auto phrases = chunkWords(words({"Hi.", "there", "friend"}));
  EXPECT_DOUBLE_EQ(phrases[1].start, 0.5);
  // The phrase ends with its last word: "friend" starts at 1.0 and lasts 0.4.
  EXPECT_DOUBLE_EQ(phrases[1].end, 1.4);
  EXPECT_EQ(phrases[1].words.size(), 2u);
}

TEST(FitSpans, Table) {
  using S = std::vector<CaptionSpan>;
  struct Case {
    std::vector<std::pair<double, double>> spans;
    // The first value is how long a span is held past its end, the second is the frame where the
    // timeline ends.
    FitOptions options;
    S expect;
  } cases[] = {
      {{{0, 10}, {12, 20}}, {5, 100}, S{{0, 12}, {12, 25}}},
      {{{0, 10}, {12, 20}}, {0, 100}, S{{0, 10}, {12, 20}}},
      {{{0, 10}, {0, 5}}, {0, 100}, S{{0, 5}}},
      {{{95, 120}}, {0, 100}, S{{95, 100}}},
      {{{95, 99}}, {5, 100}, S{{95, 100}}},
      {{{0, 10}, {5, 20}}, {0, 100}, S{{0, 5}, {5, 20}}},
      {{{3.4, 3.4}, {100, 110}}, {0, 100}, S{{3, 4}}},
      {{{0.6, 2.5}}, {2.9, 100}, S{{1, 5}}},
  };
  // Spans come out in whole frames and never overlap: with a hold of 5, 0..10 would reach 15 but
  // is cut at the next start, 12. A span cut to nothing by another with the same start is dropped,
  // as is one that starts at the end, 100. An empty span such as 3.4..3.4 still gets one frame,
  // 3..4.
  for (const auto& c : cases) EXPECT_EQ(fitSpans(c.spans, c.options), c.expect);
}

std::vector<SubtitleCue> parse(const std::string& text, SubtitleFormat f) {
  return parseSubtitles(text, f);
}

TEST(Subtitles, ParsesSrtAndWebVtt) {
  auto srt = parse(
      "\xEF\xBB\xBF"
      "1\r\n00:00:01,5 --> 00:00:02,000\r\n<i>Hello</i>\r\n\r\n"
      "2\r\n00:00:00,250 --> 00:00:01,000 X1:10\r\n{\\an8}5 < 6\r\n  and more  \r\n",
      SubtitleFormat::Srt);
  ASSERT_EQ(srt.size(), 2u);
  // Cues are sorted by start, so the second one in the file (0.25 s) comes first. The override
  // block is removed and each line trimmed, but the lone "<" is not a tag and stays.
  EXPECT_EQ(srt[0].text, "5 < 6\nand more");
  EXPECT_DOUBLE_EQ(srt[0].start, 0.25);
  EXPECT_EQ(srt[1].text, "Hello");
  // A short fraction is read as a decimal: "01,5" is 1.5 s, not 1 s and 5 ms.
  EXPECT_DOUBLE_EQ(srt[1].start, 1.5);
  EXPECT_DOUBLE_EQ(srt[1].end, 2);

  auto vtt = parse(
      "WEBVTT - a title\n\nNOTE a comment\nthat runs on\n\nSTYLE\n::cue {}\n\n"
      "01:02.5 --> 01:04.000 align:start\n<v Bob>Hi <b>there</b></v>\n\n"
      "cue-2\n1:00:00.000 --> 1:00:01.000\nlater\n",
      SubtitleFormat::Vtt);
  // The header, the NOTE and the STYLE block give no cues, and "cue-2" is taken as an identifier,
  // not as text.
  ASSERT_EQ(vtt.size(), 2u);
  EXPECT_EQ(vtt[0].text, "Hi there");
  // Without an hours part the time is minutes and seconds: 1 * 60 + 2.5.
  EXPECT_DOUBLE_EQ(vtt[0].start, 62.5);
  EXPECT_DOUBLE_EQ(vtt[1].start, 3600);

  // A cue whose text is only an override block is dropped; an equal start keeps file order.
  auto dropped = parse(
      "1\n00:00:01,000 --> 00:00:02,000\n{\\an8}\n\n"
      "2\n00:00:03,000 --> 00:00:04,000\nB\n\n3\n00:00:03,000 --> 00:00:05,000\nC\n",
      SubtitleFormat::Srt);
  ASSERT_EQ(dropped.size(), 2u);
  EXPECT_EQ(dropped[0].text, "B");
  EXPECT_EQ(dropped[1].text, "C");
}

// Someone else's file may hold a megabyte on one line; an unclosed tag or override block, or a
// long run of white space, must neither overflow the stack nor lose the text.
TEST(Subtitles, MegabyteLinesAreScannedNotRecursed) {
  const std::string mb(1 << 20, 'x');
  const std::string spaces(1 << 20, ' ');
  const std::string timing = "00:00:01,000 --> 00:00:02,000";
  struct Case {
    const char* name;
    std::string text;
    std::string cue;
  } cases[] = {
      {"unclosed tag", "1\n" + timing + "\n<a" + mb + "\n", "<a" + mb},
      {"unclosed override", "1\n" + timing + "\n{\\" + mb + "\n", "{\\" + mb},
      {"closed tag after a megabyte", "1\n" + timing + "\n<b" + mb + ">Hi\n", "Hi"},
      {"white space before the timing", "1\n" + spaces + timing + "\nHi\n", "Hi"},
      {"white space before the text", "1\n" + timing + "\n" + spaces + "Hi\n", "Hi"},
  };
  // An opening "<" or "{" that never closes is kept as plain text, while a tag that does close is
  // removed however long it is.
  for (const auto& c : cases) {
    auto cues = parse(c.text, SubtitleFormat::Srt);
    ASSERT_EQ(cues.size(), 1u) << c.name;
    EXPECT_EQ(cues[0].text, c.cue) << c.name;
    EXPECT_DOUBLE_EQ(cues[0].start, 1) << c.name;
  }
  // A megabyte of white space is not a timing line either.
  try {
    parseSubtitles("1\n" + spaces + "x\nHi\n", SubtitleFormat::Srt);
    ADD_FAILURE() << "accepted a line of spaces as a timing";
  } catch (const SubtitleParseError& e) {
    // The number is the line where the cue block begins, here its "1", not the line that holds the
    // bad timing.
    EXPECT_STREQ(e.what(), "malformed cue timing at line 1");
  }
}

TEST(Subtitles, TimingLineShapes) {
  struct Case {
    const char* line;
    double start, end;  // start < 0: not a timing line
  } cases[] = {
      {"00:00:01,5 --> 00:00:02,000", 1.5, 2},
      {" \t1:02.25-->1:03.7 line:0", 62.25, 63.7},
      {"123:00:00.000 --> 123:00:01.000", 442800, 442801},
      {"00:01.000 --> 00:02.12345", 1, 2.123},
      {"00:01.1234 --> 00:02.000", -1, 0},
      {"1234:00:00.000 --> 1234:00:01.000", -1, 0},
      {"123:45.000 --> 123:46.000", -1, 0},
      {"00:001.000 --> 00:02.000", -1, 0},
      {"00:01.000 -> 00:02.000", -1, 0},
      {"00:01 --> 00:02", -1, 0},
      {"x 00:01.000 --> 00:02.000", -1, 0},
  };
  for (const auto& c : cases) {
    // The cue number is left out, so the shape under test is the first line of the block.
    std::string file = std::string(c.line) + "\nHi\n";
    try {
      auto cues = parseSubtitles(file, SubtitleFormat::Srt);
      // Reached only if the line was accepted, so a row marked -1 fails here; the catch below
      // fails a row that should have been read. Hours may have three digits, 123 * 3600 = 442800,
      // but minutes may not. After the third fraction digit the end time stops and the rest is
      // ignored (2.12345 gives 2.123), whereas the start time must be followed by the arrow.
      ASSERT_GE(c.start, 0) << "accepted " << c.line;
      EXPECT_DOUBLE_EQ(cues[0].start, c.start) << c.line;
      EXPECT_DOUBLE_EQ(cues[0].end, c.end) << c.line;
    } catch (const SubtitleParseError& e) {
      EXPECT_LT(c.start, 0) << c.line << ": " << e.what();
    }
  }
}

TEST(Subtitles, Refusals) {
  struct Case {
    std::string text;
    SubtitleFormat format;
    const char* message;
  } cases[] = {
      {"00:01.000 --> 00:02.000\nHi\n", SubtitleFormat::Vtt,
       "not a WebVTT file — the WEBVTT header is missing"},
      {"1\n00:00:03,000 --> 00:00:03,000\nHi\n", SubtitleFormat::Srt,
       "cue at line 1 ends at or before it starts (3s -> 3s)"},
      {"\n\n1\n00:00:04,500 --> 00:00:03,000\nHi\n", SubtitleFormat::Srt,
       "cue at line 3 ends at or before it starts (4.5s -> 3s)"},
      {"1\nHello there\nsecond line\n", SubtitleFormat::Srt, "malformed cue timing at line 1"},
      {"\n  \n\n", SubtitleFormat::Srt, "the file contains no captions"},
      {"WEBVTT\n\nNOTE only notes\n", SubtitleFormat::Vtt, "the file contains no captions"},
  };
  // Equal start and end are refused as well as reversed ones, and a file with only blank lines or
  // notes is an error, not an empty list.
  for (const auto& c : cases) {
    try {
      parseSubtitles(c.text, c.format);
      ADD_FAILURE() << "accepted " << c.text;
    } catch (const SubtitleParseError& e) {
      EXPECT_STREQ(e.what(), c.message);
      EXPECT_TRUE(e.expected());
    }
  }
  // The format comes from the last extension alone, ignoring case and outer spaces; a bare "srt"
  // has no extension and gives nothing.
  EXPECT_EQ(subtitleFormat(" Movie.SRT "), SubtitleFormat::Srt);
  EXPECT_EQ(subtitleFormat("a/b.webvtt"), SubtitleFormat::Vtt);
  EXPECT_EQ(subtitleFormat("a.vtt.txt"), std::nullopt);
  EXPECT_EQ(subtitleFormat("srt"), std::nullopt);
}

TEST(TextUnits, CountsAndCutsWithoutSplittingCharacters) {
  EXPECT_EQ(utf16Length("abc"), 3u);
  EXPECT_EQ(utf16Length("é😀"), 3u);
  // Two units would end in the middle of the emoji, which takes units 2 and 3, so the whole
  // character is left out.
  EXPECT_EQ(utf16Prefix("a😀b", 2), "a");
  EXPECT_EQ(utf16Prefix("a😀b", 3), "a😀");
  EXPECT_EQ(utf16Prefix("ab", 10), "ab");
}

}  // namespace
}  // namespace rk::timeline

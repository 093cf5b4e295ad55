// add_captions from speech (the recogniser stand-in over real ffmpeg) and from SRT and WebVTT
// files: chunking, styles, the text track, gap closing, and the refusals that matter.
#include <gtest/gtest.h>

#include "timeline/document_json.h"
#include "tool_fixture.h"

namespace rk::testing {
namespace {

// Adds a four-second recording and an open document to the tool fixture. The base SetUp has to run
// first, because it registers the tools and makes the binaries the calls need.
struct CaptionsTest : ToolFixture {
  void SetUp() override {
    ToolFixture::SetUp();
    // Called for its side effect, creating the library folder; the reference it returns is not
    // needed.
    inLibrary("");
    makeAudio(dir + "/library/talk.wav", 4);
    // Captions are an edit: the project must be open.
    doc = openDocument();
  }
  // Every caption on a track as [text, in, out].
  Json captionsOn(const std::string& trackId) {
    // Starts as an array so that a track without captions compares as [] and not null.
    Json out = Json::array();
    const auto tl = currentTimeline();
    for (const auto& t : tl.tracks) {
      if (t.idText() != trackId) continue;
      for (const auto& c : t.clips) {
        const Json clip = timeline::clipToJson(c);
        out.push_back(
            Json::array({clip["content"][0]["text"], clip["timeline_in"], clip["timeline_out"]}));
      }
    }
    return out;
  }
  // The source range starts at 0 and is as long as the clip's stay on the timeline, so the sound
  // plays at normal speed and a word's frame is its source frame plus the clip's start.
  static Json speechClip(const std::string& id, const std::string& ref, int in, int out) {
    return {{"id", id},
            {"kind", "audio"},
            {"media_ref", ref},
            {"timeline_in", in},
            {"timeline_out", out},
            {"source_in", 0},
            {"source_out", out - in}};
  }
};

// Takes the path from recognised words to captions: five words in chunks of at most two give three
// captions, with case, style and position applied.
TEST_F(CaptionsTest, SpeechBecomesStyledChunkedCaptionsOnANewTextTrack) {
  writeTimeline(timelineOf(Json::array(
      {track("v1", "video", Json::array()),
       track("a1", "audio", Json::array({speechClip("a_1", "library/talk.wav", 0, 100)}))})));
  // Upper-casing has to reach beyond ASCII, since é becomes É in the expected text. The position
  // names x alone, to show how a partial value is completed.
  const Json r = tool("add_captions", {{"max_words", 2},
                                       {"case", "upper"},
                                       {"style", {{"color", "#ffff00"}}},
                                       {"transform", {{"position", {{"x", 0.2}}}}}});
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["count"], 3);
  EXPECT_EQ(r["source_track"], "a1");
  const std::string group = textOf(r, "caption_group");
  // rfind with position 0 can match only at the start, so this is a prefix test; the rest of the
  // id differs from run to run.
  EXPECT_EQ(group.rfind("cap_", 0), 0u);
  ASSERT_EQ(r["created"].size(), 3u);
  EXPECT_EQ(r["created"][0]["track_id"], "captions");
  // The sentence end closes the first caption; a 0.5 s gap (15 frames) holds each caption to
  // the next one's start, and the last is held 15 frames, never past the end of its clip (100).
  EXPECT_EQ(captionsOn("captions"),
            Json::parse(R"([["HELLO WORLD.",0,48],["CAFÉ ☕",48,75],["TIME",75,100]])"));
  const auto tl = currentTimeline();
  // The timeline had no text track, so one was made and added after the existing tracks, which is
  // why back() finds it.
  const auto& clip = tl.tracks.back().clips.front();
  const Json c = timeline::clipToJson(clip);
  EXPECT_EQ(c["kind"], "text");
  EXPECT_EQ(c["caption_group"], group);
  EXPECT_EQ(c["style"], Json({{"color", "#ffff00"}}));
  // The missing y is filled with 0.9, while the style above stays exactly as it was given.
  EXPECT_EQ(c["transform"]["position"], Json({{"x", 0.2}, {"y", 0.9}}));
  EXPECT_EQ(textOf(c, "id").rfind("txt_", 0), 0u);
}

TEST_F(CaptionsTest, SubtitleFilesArePlacedAsAuthoredWithoutOverlaps) {
  writeTimeline(timelineOf(Json::array({track("t1", "text", Json::array())})));
  // Covers CRLF line ends and two kinds of markup that must not reach the caption, <i> tags and
  // {\an8}. At 30 fps the second cue starts at 2.166 * 30 = 64.98, which rounds to frame 65.
  writeFile(dir + "/library/subs.srt",
            "1\r\n00:00:01,000 --> 00:00:02,500\r\n<i>First</i>\r\n\r\n"
            "2\r\n00:00:02,166 --> 00:00:03,000\r\nSecond {\\an8}line\r\n\r\n");
  // WebVTT differs in its header, its NOTE block, which is not a cue, and its times, which use a
  // point and may omit the hours. 4 s and 5 s become frames 120 and 150.
  writeFile(dir + "/library/subs.vtt",
            "WEBVTT\n\nNOTE a comment\n\n00:04.000 --> 00:05.000\nThird\n");
  Json r = tool("add_captions", {{"subtitle_media_ref", "library/subs.srt"}});
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["source"], "library/subs.srt");
  // The first cue overlapped the second by 10 frames: it ends where the second begins.
  EXPECT_EQ(captionsOn("t1"), Json::parse(R"([["First",30,65],["Second line",65,90]])"));

  // The new caption joins the two already on t1, and being the latest it is the last one.
  r = tool("add_captions", {{"subtitle_media_ref", "library/subs.vtt"}, {"text_track_id", "t1"}});
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(captionsOn("t1").back(), Json::parse(R"(["Third",120,150])"));

  struct Case {
    Json args;
    std::string error;
  };
  // Options for recognised speech clash with a finished file and are named in the error. The last
  // two references point at a file that does exist, but are refused for being absolute or
  // containing "..".
  const std::vector<Case> cases = {
      {{{"subtitle_media_ref", "library/subs.srt"}, {"language", "en"}, {"max_words", 2}},
       "subtitle_media_ref uses the file's text and timing as-is; drop language, max_words"},
      {{{"subtitle_media_ref", "library/talk.wav"}},
       "'library/talk.wav' is not a subtitle file (.srt/.vtt). Omit subtitle_media_ref to caption "
       "spoken audio."},
      {{{"subtitle_media_ref", dir + "/library/subs.srt"}},
       "subtitle asset not found: " + dir + "/library/subs.srt"},
      {{{"subtitle_media_ref", "library/../library/subs.srt"}},
       "subtitle asset not found: library/../library/subs.srt"},
  };
  for (const auto& c : cases) EXPECT_EQ(tool("add_captions", c.args)["error"], c.error);
}

TEST_F(CaptionsTest, RefusalsSayWhatIsWrong) {
  writeTimeline(timelineOf(Json::array({track("a1", "audio", Json::array())})));
  EXPECT_EQ(tool("add_captions", Json::object())["error"], "no audio on the timeline to caption");

  // The file exists but cannot be decoded, so the failure comes when the sound is extracted, not
  // when the reference is looked up.
  writeFile(dir + "/library/broken.wav", "not audio");
  writeTimeline(timelineOf(Json::array(
      {track("a1", "audio", Json::array({speechClip("a_1", "library/broken.wav", 0, 100)}))})));
  // A gap below the declared minimum is refused too, not raised to 0 on the way in.
  for (const Json& gap : {Json(3), Json(2.5), Json("1"), Json(-1), Json(-0.01)}) {
    // The only clip cannot be transcribed, so getting the range message shows that arguments are
    // checked before recognition starts. -0.01 is the case that rounding or clamping to 0 would
    // let through.
    EXPECT_EQ(tool("add_captions", {{"max_gap_seconds", gap}})["error"],
              "max_gap_seconds must be a number from 0 through 2");
  }
  EXPECT_EQ(tool("add_captions", {{"track_id", "a9"}})["error"],
            "track 'a9' has no audio clips; omit track_id to caption the track with the most "
            "speech");
  const Json r = tool("add_captions", Json::object());
  EXPECT_EQ(r["ok"], false);
  // Only the start is compared, because the end carries output from ffmpeg that can vary.
  EXPECT_EQ(textOf(r, "error")
                .rfind("transcription failed for all 1 audio clip(s) — a tool "
                       "failure, NOT an absence of speech: audio extraction failed",
                       0),
            0u)
      << r.dump();
  EXPECT_EQ(r["failed"][0]["clip_id"], "a_1");

  writeTimeline(timelineOf(Json::array(
      {track("a1", "audio", Json::array({speechClip("a_1", "library/talk.wav", 0, 100)})),
       track("v1", "video", Json::array())})));
  // The sound is good this time, so the kind of the target track is the one thing left to refuse.
  EXPECT_EQ(tool("add_captions", {{"text_track_id", "v1"}})["error"],
            "track 'v1' is a video track; a text clip needs a text track");
}

}  // namespace
}  // namespace rk::testing

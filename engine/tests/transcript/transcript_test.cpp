// Speech to word-timed text: the recogniser's awkward output, the speech model's checked
// download, and get_transcript over the timeline with real ffmpeg and the recogniser stand-in.
#include <gtest/gtest.h>

#include <atomic>

#include "../media/loopback_http.h"
#include "media/hash_copy.h"
#include "media/probe.h"
#include "tool_fixture.h"
#include "tools/transcript/transcribe.h"
#include "tools/transcript/whisper_json.h"

namespace rk::testing {
namespace {

using transcript::WordPayload;

std::vector<std::string> wordsOf(const transcript::ParsedTranscript& t) {
  std::vector<std::string> out;
  for (const auto& w : t.words) out.push_back(w.word);
  return out;
}

// Words are built from tokens: one that begins with a space starts a new word and others are
// joined to the word before. The bytes C3 and A9 arrive in separate tokens and become é only once
// joined, so tokens cannot be checked as UTF-8 one by one.
TEST(WhisperJson, JoinsSplitCharactersAndToleratesRawControlBytes) {
  // As the recogniser writes it: token bytes raw (é and ☕ split across tokens), a raw control
  // byte inside a JSON string, special tokens, a blank segment and one of special tokens only.
  const std::string text =
      "{\"result\": {\"language\": \"fr\"}, \"transcription\": ["
      "{\"offsets\": {\"from\": 0, \"to\": 1500}, \"text\": \" Hello world\", \"tokens\": ["
      "{\"text\": \"[_BEG_]\", \"offsets\": {\"from\": 0, \"to\": 0}, \"p\": 0.9},"
      "{\"text\": \" Hel\", \"offsets\": {\"from\": 0, \"to\": 300}, \"p\": 0.9},"
      "{\"text\": \"lo\", \"offsets\": {\"from\": 300, \"to\": 500}, \"p\": 0.5},"
      "{\"text\": \" world\", \"offsets\": {\"from\": 600, \"to\": 1000}}]},"
      "{\"offsets\": {\"from\": 1600, \"to\": 3200}, \"text\": \" Caf\xC3\xA9 \xE2\x98\x95 "
      "ti\x01me\","
      " \"tokens\": ["
      "{\"text\": \" Caf\", \"offsets\": {\"from\": 1600, \"to\": 1900}},"
      "{\"text\": \"\xC3\", \"offsets\": {\"from\": 1900, \"to\": 1950}},"
      "{\"text\": \"\xA9\", \"offsets\": {\"from\": 1950, \"to\": 2000}},"
      "{\"text\": \" \xE2\x98\", \"offsets\": {\"from\": 2100, \"to\": 2300}},"
      "{\"text\": \"\x95\", \"offsets\": {\"from\": 2300, \"to\": 2400}},"
      "{\"text\": \" ti\\u0001\", \"offsets\": {\"from\": 2500, \"to\": 2700}},"
      "{\"text\": \"me\", \"offsets\": {\"from\": 2700, \"to\": 3000}}]},"
      "{\"offsets\": {\"from\": 3200, \"to\": 3300}, \"text\": \"  \", \"tokens\": []},"
      "{\"offsets\": {\"from\": 4000, \"to\": 4500}, \"text\": \" [_TT_200]\", \"tokens\": ["
      "{\"text\": \"[_TT_200]\", \"offsets\": {\"from\": 4000, \"to\": 4000}}]}]}";
  const auto t = transcript::parseWhisperCliJson(text);
  EXPECT_EQ(t.language, "fr");
  // [_BEG_] is dropped because ordinary tokens remain in its segment. The last segment has none,
  // so its text is kept as a single word.
  EXPECT_EQ(wordsOf(t),
            (std::vector<std::string>{"Hello", "world", "Café", "☕", "time", "[_TT_200]"}));
  ASSERT_EQ(t.segments.size(), 3u);  // the blank segment is skipped
  EXPECT_EQ(t.segments[1].text, "Café ☕ time");
  // Ids are given after blank segments are skipped: this is the fourth segment of the input but
  // the third kept.
  EXPECT_EQ(t.segments[2].segment_id, 3);
  const WordPayload& hello = t.words[0];
  EXPECT_DOUBLE_EQ(hello.end_seconds, 0.5);  // the end of "lo"
  // The mean of the two tokens that form the word: (0.9 + 0.5) / 2.
  EXPECT_DOUBLE_EQ(hello.probability, 0.7);
  EXPECT_DOUBLE_EQ(t.words[1].probability, 0);  // no p at all
  // word_id counts from 1 through the whole transcript, while index_in_segment below starts at 0
  // in each segment: "time" follows "Café" and "☕".
  EXPECT_EQ(t.words[4].word_id, 5);
  EXPECT_EQ(t.words[4].index_in_segment, 2);
  // Taken from the end of the last segment, 4500 ms; its token ends earlier, at 4000.
  EXPECT_DOUBLE_EQ(t.duration_seconds, 4.5);

  // Raw control bytes are tolerated, but cut-off output is an error and must not pass for a short
  // transcript.
  EXPECT_THROW(transcript::parseWhisperCliJson("{\"transcription\": ["), std::runtime_error);
}

TEST(WhisperJson, TimestampsLanguagesAndClipFrames) {
  // 59.9996 s rounds to 60,000 ms, and the carry must reach the minutes; rounding the seconds
  // alone would print 60.000.
  EXPECT_EQ(transcript::fmtTimestampPrecise(59.9996), "00:01:00.000");
  EXPECT_EQ(transcript::fmtTimestampPrecise(3723.25), "01:02:03.250");
  // The short form drops the fraction instead of rounding, so 3599.99 does not become a full hour.
  EXPECT_EQ(transcript::fmtTimestamp(3599.99), "00:59:59");
  EXPECT_EQ(transcript::fmtTimestamp(-3), "00:00:00");
  // "auto" in any case, with or without spaces, means the same as no language: both give an empty
  // string, so they cannot lead to different results.
  EXPECT_EQ(transcript::normLanguage(std::string("  AUTO ")), "");
  EXPECT_EQ(transcript::normLanguage(std::string("ES")), "es");
  EXPECT_EQ(transcript::normLanguage(std::nullopt), "");

  // Source frames 300..600 at speed 2 placed at 1000: a word at 12 s (frame 360) lands at 1030.
  timeline::Clip clip;
  // The word's frame is 12 * 30 = 360, which is 60 past source_in; at speed 2 that is 30 timeline
  // frames, so 1000 + 30.
  clip.source_in = 300;
  clip.source_out = 600;
  clip.speed = 2;
  clip.timeline_in = 1000;
  std::vector<WordPayload> words(3);
  words[0].word = "in", words[0].start_seconds = 12;
  words[1].word = "before", words[1].start_seconds = 9;
  // 20 s is frame 600, exactly source_out. The end of the range is exclusive, so this word is left
  // out, as is the one at frame 270.
  words[2].word = "after", words[2].start_seconds = 20;
  const auto placed = transcript::clipWordFrames(words, clip, 30);
  ASSERT_EQ(placed.size(), 1u);
  EXPECT_EQ(placed[0].text, "in");
  EXPECT_EQ(placed[0].frame, 1030);
}

struct ModelDownloadTest : ToolFixture {};

// Serves five bad downloads and one good one from a local server. Each bad one must give its own
// message and leave the model folder empty, so a later call cannot mistake a partial file for a
// model.
TEST_F(ModelDownloadTest, ChecksSizeAndHashAndRenamesOnlyAWholeModel) {
  const std::string model(4096, 'm');
  LoopbackHttp server;
  server.route("/good", LoopbackHttp::body(model, "application/octet-stream"));
  // The right length with the wrong content, so only the hash can tell; the short and long bodies
  // are caught by their size.
  server.route("/tampered", LoopbackHttp::body(std::string(4096, 'x')));
  server.route("/short", LoopbackHttp::body(model.substr(0, 100)));
  server.route("/long", LoopbackHttp::body(model + "extra"));
  server.route("/missing", LoopbackHttp::status(404));
  server.route("/empty", LoopbackHttp::body(""));
  const std::string path = transcript::whisperModelPath("small");
  const std::string sha = media::sha256Hex(model);
  struct Case {
    std::string route, error;
  };
  const std::vector<Case> cases = {
      {"/tampered", "whisper model download failed its checksum"},
      {"/short", "whisper model download has the wrong size (100 bytes, expected 4096)"},
      {"/long", "whisper model download is larger than the pinned model"},
      {"/missing", "whisper model download failed: HTTP 404"},
      {"/empty", "whisper model download was empty"},
  };
  for (const auto& c : cases) {
    // SetUp placed a fake model here, and an existing file is accepted without a download, so it
    // must go before the server is asked.
    fs::remove(path);
    transcript::overrideModelSource(transcript::WhisperModelSource{server.url(c.route), 4096, sha});
    try {
      transcript::ensureWhisperModel("small");
      // Records the failure without leaving the test, so the remaining cases still run.
      ADD_FAILURE() << c.route << " was accepted";
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()), c.error) << c.route;
    }
    // Nothing is left behind: no model, no temporary file.
    EXPECT_EQ(filesUnder(transcript::whisperModelDir()), std::vector<std::string>{}) << c.route;
  }
  transcript::overrideModelSource(transcript::WhisperModelSource{server.url("/good"), 4096, sha});
  const auto got = transcript::ensureWhisperModel("small");
  EXPECT_TRUE(got.downloaded);
  EXPECT_EQ(got.path, path);
  EXPECT_EQ(readFile(path), model);
  EXPECT_EQ(filesUnder(transcript::whisperModelDir()), std::vector<std::string>{"ggml-small.bin"});
  // The second call finds the file and reports no download.
  EXPECT_FALSE(transcript::ensureWhisperModel("small").downloaded);
  // The model belongs to the data folder, never to a project.
  EXPECT_EQ(path, scratch / "data/ReelKite/models/ggml-small.bin");
}

struct GetTranscriptTest : ToolFixture {
  std::string log;
  void SetUp() override {
    ToolFixture::SetUp();
    log = scratch / "standin.log";
    ::setenv("WHISPER_STANDIN_LOG", log.c_str(), 1);
    inLibrary("");
    makeAudio(dir + "/library/talk.wav", 4);
    writeFile(dir + "/library/broken.wav", "not audio at all");
  }
  // One entry per run, with the arguments separated by tabs, which is why the tests look for
  // "-l\t" followed by the language.
  std::vector<std::string> runs() {
    std::vector<std::string> out;
    std::istringstream in(readFile(log));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
};

// Follows one recording from timeline to word frames, then through the cache: a repeat call, a
// narrower range, and a file replaced under the same name.
TEST_F(GetTranscriptTest, MapsWordsToFramesCachesAndReportsFailedClips) {
  // The broken clip comes first in the list, so the good one is reached only if a failure does not
  // stop the loop.
  writeTimeline(timelineOf(Json::array({track("a1", "audio",
                                              Json::array({{{"id", "a_bad"},
                                                            {"kind", "audio"},
                                                            {"media_ref", "library/broken.wav"},
                                                            {"timeline_in", 200},
                                                            {"timeline_out", 320}},
                                                           {{"id", "a_1"},
                                                            {"kind", "audio"},
                                                            {"media_ref", "library/talk.wav"},
                                                            {"timeline_in", 0},
                                                            {"timeline_out", 120},
                                                            {"source_in", 0},
                                                            {"source_out", 120}}}))})));
  Json r = tool("get_transcript", Json::object());
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["word_count"], 5);
  ASSERT_EQ(r["clips"].size(), 1u);
  EXPECT_EQ(r["clips"][0]["clip_id"], "a_1");
  // Each entry is the word's index, its text and its timeline frame. "Café" starts at 1.6 s, and
  // 1.6 * 30 = 48.
  EXPECT_EQ(
      r["clips"][0]["words"],
      Json::parse(R"([[0,"Hello",0],[1,"world.",18],[2,"Café",48],[3,"☕",63],[4,"time",75]])"));
  EXPECT_EQ(r["script_preview"], "Hello world. Café ☕ time");
  // The same text is 27 bytes in UTF-8, since é takes two and ☕ three.
  EXPECT_EQ(r["script_chars"], 24) << "characters, not bytes";
  ASSERT_EQ(r["failed"].size(), 1u);
  EXPECT_EQ(r["failed"][0]["clip_id"], "a_bad");
  EXPECT_NE(textOf(r["failed"][0], "error").find("audio extraction failed (code="),
            std::string::npos);

  // No language: detection. One recognition, cached: the second call runs nothing.
  ASSERT_EQ(runs().size(), 1u);
  EXPECT_NE(runs()[0].find("-l\tauto"), std::string::npos) << runs()[0];
  r = tool("get_transcript", {{"start_frame", 40}, {"end_frame", 70}});
  // Frames 48 and 63 lie within 40 to 70 and the other words do not. The index counts the words
  // returned, so it starts again at 0.
  EXPECT_EQ(r["clips"][0]["words"], Json::parse(R"([[0,"Café",48],[1,"☕",63]])"));
  EXPECT_EQ(runs().size(), 1u);

  const auto cached = filesUnder(dir + "/internals/cache/transcripts");
  ASSERT_EQ(cached.size(), 1u);
  const Json doc = Json::parse(readFile(dir + "/internals/cache/transcripts/" + cached[0]));
  EXPECT_EQ(doc["tool"], "v4.get_transcript");
  // The cache stores the resolved absolute path, although the clip gave a relative one.
  EXPECT_EQ(doc["input"]["original_path"], dir + "/library/talk.wav");
  EXPECT_EQ(doc["transcription"]["model_size"], "small");
  EXPECT_EQ(doc["transcription"]["words"][2]["start_timestamp"], "00:00:01.600");
  for (const auto& f : filesUnder(dir + "/internals/cache")) {
    EXPECT_EQ(f.find(".tmp-"), std::string::npos) << f;
  }

  // The same file replaced in place is a different file: a new transcript, never the old one.
  makeAudio(dir + "/library/talk.wav", 3);
  // Moves the time forward by 5 s, so the new file is sure to have another modification time even
  // if the clock's steps are coarse.
  fs::last_write_time(dir + "/library/talk.wav",
                      fs::last_write_time(dir + "/library/talk.wav") + std::chrono::seconds(5));
  r = tool("get_transcript", {{"clip_id", "a_1"}});
  ASSERT_EQ(r["ok"], true) << r.dump();
  // The new sound needs a second run, and its transcript is stored beside the old one instead of
  // replacing it.
  EXPECT_EQ(runs().size(), 2u);
  EXPECT_EQ(filesUnder(dir + "/internals/cache/transcripts").size(), 2u);
}

// The cache follows the file and not the spelling of the reference, so a relative and an absolute
// path share one transcript. The language is part of the identity, since it changes the result.
TEST_F(GetTranscriptTest, OneFileUnderAnyNameSharesATranscriptAndALanguageDoesNot) {
  auto ctx = toolCtx();
  // The env holds a plain pointer to the runner, so ctx must stay alive as long as env is used.
  const transcript::TranscribeEnv env{store(), ctx->runner.get(), nullptr};
  const auto first = transcript::ensureTranscript(env, "library/talk.wav");
  EXPECT_FALSE(first.existed);
  const auto second = transcript::ensureTranscript(env, dir + "/library/talk.wav");
  EXPECT_TRUE(second.existed);
  EXPECT_EQ(second.path, first.path);
  EXPECT_EQ(wordsOf(second.parsed), wordsOf(first.parsed));
  const auto spanish =
      transcript::ensureTranscript(env, "library/talk.wav", "small", std::nullopt, "es");
  EXPECT_NE(spanish.path, first.path);
  EXPECT_EQ(spanish.parsed.language, "es");
  // Three successful calls but two runs: the second was served from the cache.
  ASSERT_EQ(runs().size(), 2u);
  EXPECT_NE(runs()[1].find("-l\tes"), std::string::npos);
  EXPECT_THROW(transcript::ensureTranscript(env, "library/none.wav"), std::runtime_error);
}

// Words timed by an earlier way of reading the sound are never served again: the transcript and
// the recognition an earlier version stored (keyed without the sound's recipe) are made once more.
TEST_F(GetTranscriptTest, TranscriptsOfAnEarlierSoundReadingAreMadeAgain) {
  const std::string source = dir + "/library/talk.wav";
  // File size and modification time, joined as the planted keys need them. They match the real
  // file, so it is not a changed file that makes the entries miss.
  const std::string stamp = std::to_string(fs::file_size(source)) + "|" +
                            std::to_string(fs::last_write_time(source).time_since_epoch().count());
  const std::string cache = dir + "/internals/cache/";
  fs::create_directories(cache + "transcripts");
  fs::create_directories(cache + "transcribe");
  const Json staleWord = {{"word_id", 1},
                          {"segment_id", 1},
                          {"word", "stale"},
                          {"start_seconds", 0.5},
                          {"end_seconds", 0.9}};
  // The planted document is well formed, so it is not damage that keeps it from being used. This
  // key uses the project-relative reference, while the raw output below uses the absolute path.
  writeFile(
      cache + "transcripts/" + media::shortHash("library/talk.wav|small|" + stamp) + ".json",
      Json{{"tool", "v4.get_transcript"},
           {"transcription",
            {{"language", "en"},
             {"segments",
              Json::array(
                  {{{"segment_id", 1}, {"text", "stale"}, {"words", Json::array({staleWord})}}})},
             {"words", Json::array({staleWord})}}}}
          .dump());
  writeFile(cache + "transcribe/" + media::shortHash(source + "|" + stamp + "|small") + ".json",
            R"({"result":{"language":"en"},"transcription":[{"offsets":{"from":500,"to":900},)"
            R"("text":" stale","tokens":[{"text":" stale","offsets":{"from":500,"to":900}}]}]})");

  auto ctx = toolCtx();
  const transcript::TranscribeEnv env{store(), ctx->runner.get(), nullptr};
  const auto fresh = transcript::ensureTranscript(env, "library/talk.wav");
  EXPECT_FALSE(fresh.existed);
  EXPECT_EQ(wordsOf(fresh.parsed),
            (std::vector<std::string>{"Hello", "world.", "Café", "☕", "time"}));
  // The one run proves that the words came from the sound and not from either planted file.
  EXPECT_EQ(runs().size(), 1u);
  // Made once: the next call is served from the new transcript.
  EXPECT_TRUE(transcript::ensureTranscript(env, source).existed);
  EXPECT_EQ(runs().size(), 1u);
}

// A failed recogniser must not look like a recording without speech, or the caller would believe
// that nobody talks in it.
TEST_F(GetTranscriptTest, ARecogniserFailureIsNeverSilence) {
  ::setenv("WHISPER_STANDIN_FAIL", "1", 1);
  writeTimeline(timelineOf(Json::array({track("a1", "audio",
                                              Json::array({{{"id", "a_1"},
                                                            {"kind", "audio"},
                                                            {"media_ref", "library/talk.wav"},
                                                            {"timeline_in", 0},
                                                            {"timeline_out", 120}}}))})));
  const Json r = tool("get_transcript", Json::object());
  EXPECT_EQ(r["ok"], false);
  const std::string error = textOf(r, "error");
  EXPECT_EQ(error.rfind("transcription failed for all 1 audio clip(s) — this is a tool failure, "
                        "NOT an absence of speech: whisper-cli failed (code=7): ",
                        0),
            0u)
      << error;
  // A failed run leaves no output that a later run would take as done.
  EXPECT_EQ(filesUnder(dir + "/internals/cache/transcripts"), std::vector<std::string>{});
  // Other files may stay in this folder, but none ending in .json, the form in which finished
  // output is stored here.
  for (const auto& f : filesUnder(dir + "/internals/cache/transcribe")) {
    EXPECT_NE(f.substr(f.size() - 5), ".json") << f;
  }
  // An unknown clip is reported as such, although the recogniser is still set to fail.
  EXPECT_EQ(tool("get_transcript", {{"clip_id", "nope"}})["error"],
            "clip not found on the timeline: nope");
}

// The recogniser `make build` builds from source; skipped where it has not been built.
TEST_F(GetTranscriptTest, TheBuiltRecogniserStartsAndAMissingModelIsReported) {
  const std::string built = std::string(RK_BINARY_DIR) + "/bin/binaries/whisper-cli";
  if (!fs::exists(built)) GTEST_SKIP() << "whisper-cli not built: " << built;
  // Usage text may go to either stream, so both are searched; the exit code is not checked.
  const auto usage = runProcess(ProcessSpec{built, {"--help"}, std::nullopt, true});
  EXPECT_NE((usage.out + usage.err).find("usage"), std::string::npos);

  fs::remove(install / "binaries" / "whisper-cli");
  fs::create_symlink(built, install / "binaries" / "whisper-cli");
  fs::remove(transcript::whisperModelPath("small"));
  LoopbackHttp server;
  server.route("/model", LoopbackHttp::status(404));
  transcript::overrideModelSource(transcript::WhisperModelSource{server.url("/model"), 10, ""});
  auto ctx = toolCtx();
  const transcript::TranscribeEnv env{store(), ctx->runner.get(), nullptr};
  try {
    transcript::runWhisper(env, dir + "/library/talk.wav", "small", "");
    ADD_FAILURE() << "transcribed without a model";
  } catch (const std::exception& e) {
    // The download's own message is kept behind the model's name, so the cause stays visible to
    // the user.
    EXPECT_EQ(std::string(e.what()),
              "whisper model 'small' unavailable: whisper model download failed: HTTP 404");
  }
  // A model file that is not a model: the recogniser itself refuses, and says so.
  writeFile(transcript::whisperModelPath("small"), "garbage");
  try {
    transcript::runWhisper(env, dir + "/library/talk.wav", "small", "");
    ADD_FAILURE() << "transcribed with a garbage model";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()).rfind("whisper-cli failed (code=", 0), 0u) << e.what();
  }
}

// Checks the order of two steps: the recogniser is looked for before the model is fetched, so a
// large download is not wasted on a machine that cannot use it.
TEST_F(GetTranscriptTest, NoModelIsFetchedForARecogniserThatIsNotThere) {
  fs::remove(install / "binaries" / "whisper-cli");
  fs::remove(transcript::whisperModelPath("small"));
  LoopbackHttp server;
  // The handler runs on the server's side while the test waits, so the count is atomic. It is
  // shared so that it lives as long as the handler that holds it.
  auto fetched = std::make_shared<std::atomic<int>>(0);
  server.route("/model", [fetched](int fd) {
    fetched->fetch_add(1);
    // body() returns a handler, which is called at once with the connection. A request would be
    // answered normally, so only the count shows whether one came.
    LoopbackHttp::body("model")(fd);
  });
  transcript::overrideModelSource(transcript::WhisperModelSource{server.url("/model"), 5, ""});
  auto ctx = toolCtx();
  const transcript::TranscribeEnv env{store(), ctx->runner.get(), nullptr};
  try {
    transcript::runWhisper(env, dir + "/library/talk.wav", "small", "");
    ADD_FAILURE() << "transcribed without a recogniser";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()).rfind("whisper-cli is not available (code=", 0), 0u)
        << e.what();
  }
  // Checked on the server's side, because the error text alone would not show that a download had
  // taken place first.
  EXPECT_EQ(fetched->load(), 0);
  EXPECT_FALSE(fs::exists(transcript::whisperModelPath("small")));
}

}  // namespace
}  // namespace rk::testing

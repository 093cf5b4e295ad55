// What the model reads: the composed message, scrubbed paths, capped results and attachments.
#include "agent/shaping.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "lib/local_fs.h"
#include "scrub_cases.h"

namespace rk::agent {
namespace {

// The shapes alone, whatever the machine running the tests is called: its own names are tested
// apart, with names of the tests' own.
const PrivateStrings SHAPES_ONLY;

TEST(ComposeModelText, MessageMentionsAndAttachments) {
  EXPECT_EQ(composeModelText("just this", Json::array(), Json::array()), "just this");
  const Json mentions = Json::array(
      {{{"kind", "clip"}, {"clipId", "c1"}, {"trackId", "v1"}, {"startFrame", 0}, {"endFrame", 30}},
       {{"kind", "media"}, {"ref", "library/ab12"}},
       {{"kind", "gap"},
        {"trackId", "a1"},
        {"startFrame", 30},
        {"endFrame", 60},
        {"durationFrames", 30},
        {"startTimecode", "00:00:01:00"},
        {"endTimecode", "00:00:02:00"}}});
  const std::string text = composeModelText("trim", Json::array(), mentions);
  EXPECT_NE(text.find("trim\n\nEditor context the user attached to THIS message"),
            std::string::npos);
  EXPECT_NE(text.find("\n  - clip c1 on track v1: frames [0, 30)\n"), std::string::npos);
  EXPECT_NE(text.find("  - media asset library/ab12 - call inspect_media on the ref to view it"),
            std::string::npos);
  EXPECT_NE(text.find("  - gap on track a1: empty frames [30, 60) = 00:00:01:00\u201300:00:02:00 "
                      "(30 frames, no clip there)"),
            std::string::npos);
  const std::string only = composeModelText(
      "", Json::array({{{"path", "library/x.png"}, {"kind", "image"}, {"caption", "x.png"}}}),
      Json::array());
  EXPECT_EQ(only.rfind("Attached file(s)", 0), 0u);
  EXPECT_NE(only.find("\n  - image (x.png): library/x.png"), std::string::npos);
  // A linked file's own path never reaches the model, whatever the page sent.
  const std::string linked = composeModelText(
      "cut it",
      Json::array(
          {{{"path", "/home/ann/media/alpha.mp4"}, {"kind", "video"}, {"caption", "alpha.mp4"}},
           {{"path", "D:\\clips\\b.mov"}, {"kind", "video"}},
           {{"path", "media_5fb5f0ec15de"}, {"kind", "video"}, {"caption", "c.mp4"}}}),
      Json::array());
  EXPECT_EQ(linked.find("/home/ann"), std::string::npos);
  EXPECT_EQ(linked.find("D:"), std::string::npos);
  EXPECT_NE(linked.find("\n  - video (alpha.mp4): alpha.mp4"), std::string::npos);
  EXPECT_NE(linked.find("\n  - video: b.mov"), std::string::npos);
  EXPECT_NE(linked.find("\n  - video (c.mp4): media_5fb5f0ec15de"), std::string::npos);
}

TEST(ScrubAbsolutePaths, PathsBecomeBaseNamesAndOtherTextStays) {
  const Json in = {
      {"path", "C:\\Users\\ann\\clips\\a.mp4"},
      {"error", "could not read /home/ann/audio/x.wav: no such file"},
      {"url", "https://example.com/videos/watch"},
      {"ref", "library/3f2a"},
      {"nested", {{"list", {"/tmp/scratch/frame.png", 4, true, nullptr}}}},
      {"unc", "\\\\server\\share\\b.mov"},
  };
  const Json out = scrubAbsolutePaths(in, SHAPES_ONLY);
  EXPECT_EQ(out["path"], "a.mp4");
  EXPECT_EQ(out["error"], "could not read x.wav: no such file");
  EXPECT_EQ(out["url"], "https://example.com/videos/watch");
  EXPECT_EQ(out["ref"], "library/3f2a");
  EXPECT_EQ(out["nested"]["list"], (Json{"frame.png", 4, true, nullptr}));
  EXPECT_EQ(out["unc"], "b.mov");
}

// Every text value, at any depth, goes through the one scrub: each row of the shared table, in a
// member, a list, and a list of objects of lists.
TEST(ScrubAbsolutePaths, TheSharedTableAtAnyDepth) {
  for (const auto& c : rk::testing::scrubCases()) {
    const Json deep = Json::array({Json{{"a", Json::array({Json::array({c.in, 1})})}}});
    const Json out = scrubAbsolutePaths(
        Json{{"error", c.in}, {"rows", {{{"text", c.in}}}}, {"deep", deep}}, SHAPES_ONLY);
    EXPECT_EQ(out["error"], c.want) << c.in << " " << c.what;
    EXPECT_EQ(out["rows"][0]["text"], c.want) << c.in << " " << c.what;
    EXPECT_EQ(out["deep"][0]["a"][0][0], c.want) << c.in << " " << c.what;
    // Scrubbing what was scrubbed changes nothing: the report scrubs the stored results again.
    EXPECT_EQ(scrubPathsInText(c.want, SHAPES_ONLY), c.want) << c.in << " " << c.what;
  }
}

// Generated sentences: prose (with slashes of its own, web addresses, dates and fractions) around
// a path under a real root whose folders and file name hold blanks, apostrophes and brackets. The
// path becomes its file name and every word of prose stays as it was.
TEST(ScrubAbsolutePaths, GeneratedPathsInProseLeaveOnlyTheFileName) {
  const std::vector<std::string> prose = {"the",
                                          "clip",
                                          "is",
                                          "missing",
                                          "and/or",
                                          "broken",
                                          "w/o",
                                          "sound",
                                          "1/2",
                                          "off",
                                          "12/16/2026",
                                          "16/9",
                                          "/r/kites",
                                          "/en/docs",
                                          "(2/pack)",
                                          "today,",
                                          "then;",
                                          "https://example.com/a/b",
                                          "www.example.com/page",
                                          "see:",
                                          "n/a",
                                          "price",
                                          "3/4",
                                          "library/media_0123"};
  const std::vector<std::string> roots = {"/home/ann",
                                          "/Users/Alice Smith",
                                          "/tmp",
                                          "/media/ann/USB STICK",
                                          "~",
                                          "/srv/media",
                                          "/run/media/ann/Team Share",
                                          "/Volumes/Work Disk"};
  const std::vector<std::string> folders = {"Client Work",  "Bob's Files", "Videos (2020)", "raw",
                                            "My Old Takes", "v1.2 final",  "A B C"};
  const std::vector<std::string> files = {"cut.mp4", "cut 2.mp4", "IMG_0001.MOV", "take one.wav",
                                          "a.png"};
  std::mt19937 rng(20261216);
  auto pick = [&rng](const std::vector<std::string>& from) {
    return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(rng)];
  };
  auto words = [&](int n) {
    std::string out;
    for (int k = 0; k < n; ++k) out += (k ? " " : "") + pick(prose);
    return out;
  };
  for (int i = 0; i < 400; ++i) {
    std::string path = pick(roots);
    const int depth = std::uniform_int_distribution<int>(1, 3)(rng);
    for (int d = 0; d < depth; ++d) path += "/" + pick(folders);
    const std::string file = pick(files);
    path += "/" + file;
    const std::string before = words(std::uniform_int_distribution<int>(0, 3)(rng));
    const std::string after = words(std::uniform_int_distribution<int>(0, 5)(rng));
    const std::string sep = before.empty() ? "" : " ";
    const std::string in = before + sep + path + (after.empty() ? "" : " " + after);
    const std::string want = before + sep + file + (after.empty() ? "" : " " + after);
    EXPECT_EQ(scrubPathsInText(in, SHAPES_ONLY), want) << in;
    EXPECT_EQ(scrubPathsInText(before + " " + after, SHAPES_ONLY), before + " " + after);
  }
}

PrivateStrings generatedPrivateStrings() {
  return {{rk::testing::PRIVATE_HOME},
          {rk::testing::PRIVATE_LOGIN, rk::testing::PRIVATE_REAL_NAME}};
}

// What the machine knows is private goes from any text, in any script, shape, encoding and
// wrapper, and the sentence around it stays. One seed by default; RK_SCRUB_SEEDS=n runs n more.
TEST(ScrubAbsolutePaths, KnownPrivateStringsLeaveNoTraceAndTheProseStays) {
  const PrivateStrings known = generatedPrivateStrings();
  const char* more = std::getenv("RK_SCRUB_SEEDS");
  const int seeds = 1 + (more ? std::atoi(more) : 0);
  for (int k = 0; k < seeds; ++k) {
    for (const auto& c : rk::testing::privateStringCases(20261217 + k)) {
      const std::string out = scrubMachineText(c.in, known);
      for (const std::string& word : rk::testing::privateLeftovers())
        EXPECT_EQ(out.find(word), std::string::npos)
            << c.what << "\n in:  " << c.in << "\n out: " << out;
      EXPECT_EQ(out.rfind(c.head, 0), 0u) << c.what << "\n in:  " << c.in << "\n out: " << out;
      EXPECT_TRUE(out.size() >= c.tail.size() &&
                  out.compare(out.size() - c.tail.size(), c.tail.size(), c.tail) == 0)
          << c.what << "\n in:  " << c.in << "\n out: " << out;
      EXPECT_EQ(scrubMachineText(out, known), out) << c.what;
    }
  }
}

// The home folder becomes "~" and the names "[user]", each however it is written; a longer word
// of the same script holding a name, a name joined into a file's or an id's name, or a longer
// folder's path holding the home's, is left alone.
TEST(ScrubMachineText, KnownPrivateStringsAreMatchedWhole) {
  const PrivateStrings known{{"/home/ann"}, {"ann", "Ann Lee"}};
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"cwd: /home/ann", "cwd: ~"},
      {"HOME=/home/ann/", "HOME=~/"},
      {"{\"home\":\"\\/home\\/ann\"}", "{\"home\":\"~\"}"},
      {"/home/anna/x.mp4 and /home/ann2", "x.mp4 and ann2"},
      {"Anna and Joanne met ann and ANN", "Anna and Joanne met [user] and [user]"},
      {"by Ann  Lee, by ann\nlee, by Ann+Lee, by \\u0041nn Lee",
       "by [user], by [user], by [user], by [user]"},
      {"[user] stays [user]", "[user] stays [user]"},
      {"ann_backup/cut.mp4, ann.mov, v2-ann and ann-",
       "ann_backup/cut.mp4, ann.mov, v2-ann and [user]-"},
      {"https://example.com/home/ann/x and http://localhost/home/ann/y",
       "https://example.com/home/[user]/x and http://localhost/home/[user]/y"},
      {"\u5b89ann\u5b89 \uc548ann\uc744", "\u5b89[user]\u5b89 \uc548[user]\uc744"},
      {"Ann_Lee.mp4, ann-lee.mov, A\u00adnn\u2009Lee, Ann L\u200bee, Ann_Lee.",
       "Ann_Lee.mp4, ann-lee.mov, [user], [user], [user]."},
      {"/var/home/ann/Videos/a.mp4 and /home/ann.bak/b.mp4, /home/ann-old/c.mp4",
       "a.mp4 and b.mp4, c.mp4"},
  };
  for (const auto& [in, want] : rows) EXPECT_EQ(scrubMachineText(in, known), want) << in;
  // A sibling of a home folder named in a script without blanks is another folder.
  const PrivateStrings han = generatedPrivateStrings();
  const std::string home = rk::testing::PRIVATE_HOME;
  EXPECT_EQ(scrubMachineText("open " + home + "2/a.mp4, " + home + ".bak/b.mp4", han),
            "open a.mp4, b.mp4");
  EXPECT_EQ(scrubMachineText("\u6253\u5f00" + home + "\u5931\u8d25", han),
            "\u6253\u5f00~\u5931\u8d25");
  // The conversation's words: only the home folder, and their shapes stay.
  EXPECT_EQ(scrubConversation("see /home/ann/Clips/a b.mp4 and /srv/x/y.mp4, ann", known),
            "see ~/Clips/a b.mp4 and /srv/x/y.mp4, ann");
  EXPECT_EQ(scrubConversationIn(Json{{"t", Json::array({"ann", 1})}}, known),
            (Json{{"t", Json::array({"ann", 1})}}));
}

// What the program writes as the protocol's words, and numbers, are no names: a home folder whose
// last name is a number, or a login that is also a tool's word, breaks neither the text nor a
// round's parts.
TEST(ScrubAbsolutePaths, NumbersAndTheProtocolsWordsAreNoNames) {
  const PrivateStrings snap = privateStringsFrom({"/home/ann/snap/reelkite/12/"}, {"ann", " 12"});
  EXPECT_EQ(snap.names, (std::vector<std::string>{"ann"}));
  const std::string frames = "Frame 12 at 00:00:12.12, 12 fps; clip_12";
  EXPECT_EQ(scrubMachineText(frames, snap), frames);

  const PrivateStrings video = privateStringsFrom({"/home/video"}, {"video"});
  const Json round = {
      {"tool_results",
       {{{"call_id", "c_video_1"}, {"name", "video_ask"}, {"error", "no video in /home/video/a"}}}},
      {"attachments", {{{"kind", "video"}, {"caption", "video"}}}},
      {"parts", {{{"kind", "tool_call"}, {"call_id", "c2"}, {"name", "video_ask"}}}}};
  for (const Json& out : {scrubConversationIn(round, video), scrubAbsolutePaths(round, video),
                          scrubMachineTextIn(round, video)}) {
    EXPECT_EQ(out["tool_results"][0]["call_id"], "c_video_1");
    EXPECT_EQ(out["tool_results"][0]["name"], "video_ask");
    EXPECT_EQ(out["attachments"][0]["kind"], "video");
    EXPECT_EQ(out["parts"][0]["name"], "video_ask");

    EXPECT_EQ(out["tool_results"][0]["error"].get<std::string>().find("/home/video"),
              std::string::npos);
  }
}

// Any text at all, broken UTF-8 included, only loses characters: the scrub cuts paths out and
// never adds, moves or reads past what it was given.
TEST(ScrubAbsolutePaths, AnyTextOnlyLosesCharacters) {
  const std::vector<std::string> pieces = {
      "/",      "\\",      "\\\\",     "~",      ":",      "'",    "\"",      "`",
      "(",      ")",       "{",        "}",      "[",      "]",    "<",       ">",
      "\u00ab", "\u00bb",  "\u201c",   "\u201d", "\u2019", " ",    "\t",      "\n",
      ",",      ".",       "home",     "Users",  "usr",    "Al",   "\u00e9",  "x.mp4",
      "C:",     "file://", "https://", "www.",   "=",      "\xff", "\xe2\x80"};
  std::mt19937 rng(41);
  for (int n = 0; n < 20'000; ++n) {
    std::string in;
    for (int k = std::uniform_int_distribution<int>(0, 30)(rng); k > 0; --k)
      in += pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(rng)];
    const std::string out = scrubPathsInText(in, SHAPES_ONLY);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < in.size() && kept < out.size(); ++i)
      if (in[i] == out[kept]) ++kept;
    ASSERT_EQ(kept, out.size()) << in << " -> " << out;
  }
}

TEST(CapToolResult, LongTextIsCutOnWholeCharactersAndListsBecomeAPreview) {
  // A text of emoji (two code units each) so a cut in the middle of a character would show.
  std::string big;
  for (int i = 0; i < 150'000; ++i) big += "\xF0\x9F\x8E\xAC";
  const Json capped = capToolResult({{"ok", true}, {"transcript", big}});
  EXPECT_LE(utf16Length(dumpText(capped)), 200'000u);
  EXPECT_EQ(capped["_truncated"], true);
  const std::string kept = capped["transcript"].get<std::string>();
  EXPECT_NE(kept.find("\u2026[truncated "), std::string::npos);
  EXPECT_NO_THROW((void)Json::parse(dumpText(capped)));
  EXPECT_EQ(kept.substr(0, kept.find("\u2026")).size() % 4, 0u);

  Json rows = Json::array();
  for (int i = 0; i < 10'000; ++i) rows.push_back({{"id", i}, {"name", "row"}});
  const Json preview = capToolResult({{"rows", rows}});
  EXPECT_EQ(preview["ok"], true);
  EXPECT_LE(utf16Length(preview["_preview"].get<std::string>()), 4000u);

  const Json small = {{"ok", true}};
  EXPECT_EQ(capToolResult(small), small);
}

TEST(CollectInferenceAttachments, ReadsOnlyProjectFilesThatExist) {
  namespace fs = std::filesystem;
  const fs::path root = fs::temp_directory_path() / ("rk-attach-" + std::to_string(::getpid()));
  fs::create_directories(root / "project" / "library");
  std::ofstream(root / "project" / "library" / "still.png") << "PNGDATA";
  std::ofstream(root / "outside.png") << "SECRET";
  ProjectStoreAccess store((root / "project").string(), std::make_shared<LocalFs>());
  const Json raw = Json::array({{{"path", "library/still.png"}, {"caption", "still"}},
                                {{"path", "library/missing.png"}},
                                {{"path", (root / "outside.png").string()}},
                                {{"path", "library/../../outside.png"}}});
  const Json got = collectInferenceAttachments(raw, &store);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["kind"], "image");
  EXPECT_EQ(got[0]["ext"], ".png");
  EXPECT_EQ(got[0]["caption"], "still");
  EXPECT_EQ(got[0]["b64"], "UE5HREFUQQ==");
  EXPECT_TRUE(collectInferenceAttachments(raw, nullptr).empty());
  fs::remove_all(root);
}

}  // namespace
}  // namespace rk::agent

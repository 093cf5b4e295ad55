// The stored conversation: mapping both ways, the repairs for the model provider, the feedback
// bundle, and reading the file (older location, corrupt files kept aside).
#include "chat/transcript.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "../agent/scrub_cases.h"
#include "agent/loop.h"
#include "agent/path_scrub.h"
#include "chat/feedback.h"
#include "chat/store.h"
#include "chat/transcript_file.h"
#include "lib/local_fs.h"
#include "store/session.h"

namespace rk::chat {
namespace {

Json part(const std::string& kind, const std::string& id) {
  return {{"kind", kind}, {"call_id", id}, {"name", "add_track"}};
}

TEST(Transcript, TurnsSurviveTheRoundTripWithoutLiveState) {
  Turn t;
  t.id = "t1";
  t.userText = "hello";
  t.attachments =
      Json::array({{{"path", "library/a.mp4"}, {"kind", "video"}, {"caption", nullptr}}});
  t.mentions = Json::array({{{"kind", "clip"}, {"clipId", "c1"}}});
  t.parts = Json::array({{{"kind", "text"}, {"text", "hi"}},
                         {{"kind", "text"}, {"text", "half"}, {"partial", true}}});
  t.status = "streaming";
  t.system = true;
  const Json requests = buildRequests({t});
  EXPECT_EQ(requests[0]["checkpoint"], Json::object());
  EXPECT_EQ(requests[0]["message"]["attachments"][0],
            (Json{{"path", "library/a.mp4"}, {"kind", "video"}}));
  const auto back = mapRequests(requests);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].parts.size(), 1u);
  EXPECT_EQ(back[0].status, "done");
  EXPECT_FALSE(back[0].system);
  EXPECT_TRUE(back[0].mentions.empty());
}

TEST(Transcript, OnlyTheLastTurnsOpenCallsAreAnswered) {
  Turn earlier;
  earlier.parts = Json::array({part("tool_call", "old")});
  Turn last;
  last.parts = Json::array({part("tool_call", "1"),
                            part("tool_result", "1"),
                            part("tool_call", "2"),
                            {{"kind", "tool_call"}, {"name", "x"}}});
  const Json owed = unansweredCalls({earlier, last});
  ASSERT_EQ(owed.size(), 1u);
  EXPECT_EQ(owed[0]["call_id"], "2");
  EXPECT_EQ(owed[0]["result"]["error"], APP_CLOSED_TEXT);
  Turn answered;
  answered.parts = Json::array({part("tool_call", "1"), part("tool_result", "1")});
  EXPECT_TRUE(unansweredCalls({answered}).empty());
}

TEST(Transcript, AFollowUpRoundLeavesOutTheResultsItCarries) {
  Turn first;
  first.id = "a";
  first.parts = Json::array({part("tool_call", "0"), part("tool_result", "0")});
  Turn now;
  now.id = "b";
  now.parts =
      Json::array({part("tool_call", "1"), part("tool_result", "1"), part("tool_call", "2"),
                   part("tool_result", "2"), part("tool_call", "3"), part("tool_result", "3")});
  const Json input = {{"tool_results", {{{"call_id", "1"}}, {{"call_id", "2"}}}}};
  const Json t = transcriptForRound(Json::array(), input, {first, now});
  EXPECT_EQ(t["requests"][0]["response"].size(), 2u);
  EXPECT_EQ(t["requests"][1]["response"].size(), 4u);
  const Json base = Json::array({{{"id", "a"}}});
  EXPECT_EQ(transcriptForRound(base, {{"user_text", "hi"}}, {first, now})["requests"], base);
}

// A tool's answer may carry members named like the part's own fields: set_transition answers
// {kind: "crossfade"}, import_media {kind: "audio", name: "spare.wav"}. The part stays a tool
// result of the call that ran, and the answer is kept whole.
TEST(Transcript, ToolResultsKeepTheirOwnKindApartFromThePartsType) {
  struct Case {
    const char* tool;
    Json shaped;
  };
  const std::vector<Case> cases = {
      {"set_transition", {{"ok", true}, {"kind", "crossfade"}, {"clip_id", "c1"}}},
      {"import_media", {{"ok", true}, {"kind", "audio"}, {"name", "spare.wav"}}},
      {"add_track", {{"ok", true}, {"track_id", "v2"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool);
    Turn t;
    t.parts =
        Json::array({partFromEvent("tool_call", {{"call_id", "1"}, {"name", c.tool}}),
                     partFromEvent("tool_result", agent::toolResultEvent("1", c.tool, c.shaped))});
    const Json& stored = t.parts[1];
    EXPECT_EQ(stored["kind"], "tool_result");
    EXPECT_EQ(stored["name"], c.tool);
    EXPECT_EQ(stored["ok"], true);
    const Json& answer = stored.contains("result") ? stored["result"] : stored;
    for (auto it = c.shaped.begin(); it != c.shaped.end(); ++it) EXPECT_EQ(answer[it.key()], *it);
    EXPECT_TRUE(unansweredCalls({t}).empty());
  }
}

// A transcript saved before that fix holds results whose `kind` replaced "tool_result". Reloading
// it must not replay those calls to the model as never run.
TEST(TranscriptFile, ASavedTranscriptReplaysFinishedCallsAsAnswered) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("rk-replay-" + std::to_string(::getpid()));
  fs::create_directories(dir / "internals");
  std::ofstream(dir / "internals" / "transcript.json") << R"({"version":1,"id":"conv","requests":[
    {"id":"r1","message":{"text":"fade and import"},"response":[
      {"kind":"tool_call","call_id":"a","name":"set_transition","args":{}},
      {"kind":"crossfade","call_id":"a","name":"set_transition","ok":true},
      {"kind":"tool_call","call_id":"b","name":"import_media","args":{}},
      {"kind":"audio","call_id":"b","name":"import_media","ok":true,"ref":"library/spare.wav"},
      {"kind":"tool_call","call_id":"c","name":"get_timeline","args":{}},
      {"kind":"text","text":"Done."}]}]})";
  ProjectStoreAccess store(dir.string(), std::make_shared<LocalFs>());
  const auto turns = mapRequests(loadSession(store).requests);
  ASSERT_EQ(turns.size(), 1u);
  const Json owed = unansweredCalls(turns);
  ASSERT_EQ(owed.size(), 1u);
  EXPECT_EQ(owed[0]["call_id"], "c");
  const Json& fade = turns[0].parts[1];
  EXPECT_EQ(fade["kind"], "tool_result");
  EXPECT_EQ(fade["result"]["kind"], "crossfade");
  EXPECT_EQ(turns[0].parts[3]["result"]["ref"], "library/spare.wav");
  EXPECT_EQ(turns[0].parts[5]["kind"], "text");
  // Saved again, the repaired form is what reaches the file and the model.
  const Json again = buildRequests(turns);
  EXPECT_EQ(again[0]["response"][3]["kind"], "tool_result");
  fs::remove_all(dir);
}

// A transcript whose tool results were stored as they came (by an earlier version, whose scrub let
// some paths through) is sent back to the model with every round: read back, its results are
// scrubbed as the turn loop scrubs a new one. The user's words and the assistant's stay as said.
TEST(TranscriptFile, StoredToolResultsAreReadBackScrubbed) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("rk-stored-" + std::to_string(::getpid()));
  fs::create_directories(dir / "internals");
  std::ofstream(dir / "internals" / "transcript.json") << R"({"version":1,"id":"conv","requests":[
    {"id":"r1","message":{"text":"use /home/Alice Smith/x.mp4"},"response":[
      {"kind":"tool_call","call_id":"a","name":"probe_media","args":{}},
      {"kind":"tool_result","call_id":"a","name":"probe_media","ok":false,
       "error":"Could not open `/home/Alice Smith/Client Work/cut 2.mp4`"},
      {"kind":"tool_call","call_id":"b","name":"import_media","args":{}},
      {"kind":"audio","call_id":"b","name":"import_media","ok":true,
       "files":[{"path":"/home/Alice Smith/Wedding, June 2024/a.wav"}]},
      {"kind":"text","text":"I read /home/Alice Smith/x.mp4"}]}]})";
  ProjectStoreAccess store(dir.string(), std::make_shared<LocalFs>());
  const Json again = buildRequests(mapRequests(loadSession(store).requests));
  const Json& response = again[0]["response"];
  EXPECT_EQ(response[1]["error"], "Could not open `cut 2.mp4`");
  EXPECT_EQ(response[3]["result"]["files"][0]["path"], "a.wav");
  EXPECT_EQ(response[4]["text"], "I read /home/Alice Smith/x.mp4");
  EXPECT_EQ(again[0]["message"]["text"], "use /home/Alice Smith/x.mp4");
  fs::remove_all(dir);
}

TEST(TranscriptFile, OlderLocationIsReadAndACorruptFileIsKeptAside) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("rk-transcript-" + std::to_string(::getpid()));
  fs::create_directories(dir / "internals" / "chat");
  std::ofstream(dir / "internals" / "transcript.json") << "{ not json";
  std::ofstream(dir / "internals" / "chat" / "transcript.json")
      << R"({"requests":[{"id":"r1","message":{"text":"old"}}]})";
  ProjectStoreAccess store(dir.string(), std::make_shared<LocalFs>());
  const ClientSession s = loadSession(store);
  ASSERT_EQ(s.requests.size(), 1u);
  EXPECT_EQ(s.requests[0]["id"], "r1");
  bool keptAside = false;
  for (const auto& e : fs::directory_iterator(dir / "internals")) {
    keptAside = keptAside || e.path().filename().string().rfind("transcript.json.corrupt-", 0) == 0;
  }
  EXPECT_TRUE(keptAside);

  ClientSession next = s;
  next.transcriptId = "conv-1";
  ASSERT_TRUE(persistSession(store, next));
  const Json written = Json::parse(std::ifstream(dir / "internals" / "transcript.json"));
  EXPECT_EQ(written["version"], 1);
  EXPECT_EQ(written["id"], "conv-1");
  fs::remove_all(dir);
}

// A hand-edited or foreign transcript: members of the wrong type read as their defaults, what is
// not a part is skipped, and the bytes of any file that cannot be read as it is are kept aside
// before anything is written (a copy when the rest is read, the file itself when nothing can be),
// so the next save never takes the place of bytes that were not read.
TEST(TranscriptFile, OddMembersReadAsDefaultsAndUnusableFilesAreKeptAside) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("rk-odd-" + std::to_string(::getpid()));
  const fs::path file = dir / "internals" / "transcript.json";
  ProjectStoreAccess store(dir.string(), std::make_shared<LocalFs>());
  auto asides = [&] {
    std::vector<fs::path> found;
    for (const auto& e : fs::directory_iterator(dir / "internals")) {
      if (e.path().filename().string().rfind("transcript.json.corrupt-", 0) == 0)
        found.push_back(e.path());
    }
    return found;
  };
  auto readAll = [](const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string timeline = R"({"units":"frames","tracks":[]})";

  struct Readable {
    const char* name;
    std::string requests;
    std::function<void(const std::vector<Turn>&)> check;
    // Every member has the type it is read as (a stored partial is dropped by design).
    bool fits = false;
  };
  const std::vector<Readable> readable = {
      {"undone of the wrong type", R"([{"id":"a","undone":"yes"},{"id":"b","undone":1}])",
       [](const auto& turns) {
         ASSERT_EQ(turns.size(), 2u);
         EXPECT_FALSE(turns[0].undone);
         EXPECT_FALSE(turns[1].undone);
       }},
      {"parts that are not parts",
       R"([{"id":"a","response":[null,3,"x",[1],{"text":"no kind"},{"kind":"text","text":"hi"}]}])",
       [](const auto& turns) {
         ASSERT_EQ(turns.size(), 1u);
         EXPECT_EQ(turns[0].parts, (Json::array({{{"kind", "text"}, {"text", "hi"}}})));
       }},
      {"partial of the wrong type, and a stored partial",
       R"([{"id":"a","response":[{"kind":"text","text":"kept","partial":"no"},
                               {"kind":"text","text":"live","partial":true}]}])",
       [](const auto& turns) {
         ASSERT_EQ(turns.size(), 1u);
         ASSERT_EQ(turns[0].parts.size(), 1u);
         EXPECT_EQ(turns[0].parts[0]["text"], "kept");
         EXPECT_EQ(buildRequests(turns)[0]["response"].size(), 1u);
       },
       true},
      {"a message of plain text", R"([{"id":"a","message":"precious words"}])",
       [](const auto& turns) {
         ASSERT_EQ(turns.size(), 1u);
         EXPECT_EQ(turns[0].userText, "");
       }},
      {"members of the wrong shape",
       R"([{"message":"hello","response":{"kind":"text"},"attachments":7,
            "checkpoint":{"timeline":"yesterday","timeline_after":)" +
           timeline + R"(}}, 42, null])",
       [](const auto& turns) {
         ASSERT_EQ(turns.size(), 1u);
         EXPECT_FALSE(turns[0].id.empty());
         EXPECT_EQ(turns[0].userText, "");
         EXPECT_TRUE(turns[0].parts.empty());
         EXPECT_TRUE(turns[0].checkpoint.is_null());
         EXPECT_EQ(turns[0].timelineAfter["units"], "frames");
       }},
  };
  for (const auto& c : readable) {
    for (const bool oddHeader : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (oddHeader ? ", odd header" : ""));
      fs::remove_all(dir);
      fs::create_directories(dir / "internals");
      const std::string bytes =
          std::string(oddHeader ? R"({"version":1,"id":7,"provider_snapshot":"x","session":[1],)"
                                : R"({"version":1,)") +
          R"("requests":)" + c.requests + "}";
      std::ofstream(file) << bytes;
      const ClientSession s = loadSession(store);
      EXPECT_FALSE(s.transcriptId.has_value());
      EXPECT_TRUE(s.providerSnapshot.is_null());
      EXPECT_TRUE(s.session.is_null());
      const auto turns = mapRequests(s.requests);
      c.check(turns);
      EXPECT_NO_THROW((void)unansweredCalls(turns));
      // Read again before any save: still one copy, and the file itself untouched.
      (void)loadSession(store);
      EXPECT_EQ(readAll(file), bytes);
      if (c.fits && !oddHeader) {
        EXPECT_TRUE(asides().empty());
        continue;
      }
      ASSERT_EQ(asides().size(), 1u);
      EXPECT_EQ(readAll(asides()[0]), bytes);
      EXPECT_TRUE(hadUnreadableProjectFile(dir.string(), currentProjectSession(dir.string())));
      ClientSession next = s;
      next.requests = buildRequests(turns);
      ASSERT_TRUE(persistSession(store, next));
      EXPECT_EQ(readAll(asides()[0]), bytes);
    }
  }
  // A file whose every member has its type is read without keeping anything.
  fs::remove_all(dir);
  fs::create_directories(dir / "internals");
  std::ofstream(file) << R"({"version":1,"id":"c","provider_snapshot":null,"requests":[
      {"id":"a","message":{"text":"hi","attachments":[{"path":"library/a.png","kind":null}]},
       "response":[{"kind":"text","text":"ok","partial":"no"}],"checkpoint":{},"undone":false}]})";
  EXPECT_EQ(loadSession(store).requests.size(), 1u);
  EXPECT_TRUE(asides().empty());

  // Files that hold no usable request list: kept aside whole, then the conversation starts empty
  // (or from the older location), and the first save writes beside them.
  const std::vector<std::pair<const char*, std::string>> unusable = {
      {"requests as an object", R"({"requests":{"0":{"id":"a","message":{"text":"precious"}}}})"},
      {"no requests", R"({"version":1,"id":"conv"})"},
      {"a list", R"([{"id":"a"}])"},
      {"not JSON", "{ precious"},
  };
  for (const auto& [name, bytes] : unusable) {
    SCOPED_TRACE(name);
    fs::remove_all(dir);
    fs::create_directories(dir / "internals");
    std::ofstream(file) << bytes;
    const ClientSession s = loadSession(store);
    EXPECT_TRUE(s.requests.empty());
    ASSERT_EQ(asides().size(), 1u);
    EXPECT_EQ(readAll(asides()[0]), bytes);
    // The set-aside checkpoints may name media nothing else does: the close sweeps none.
    EXPECT_TRUE(hadUnreadableProjectFile(dir.string(), currentProjectSession(dir.string())));
    ClientSession next;
    next.requests = buildRequests(mapRequests(Json::array({{{"id", "n"}}})));
    ASSERT_TRUE(persistSession(store, next));
    EXPECT_EQ(readAll(asides()[0]), bytes);
    EXPECT_EQ(Json::parse(readAll(file))["requests"][0]["id"], "n");
  }

  // A session file that cannot be read at all (here a folder in its place) is moved aside too.
  fs::remove_all(dir);
  fs::create_directories(file / "inner");
  EXPECT_TRUE(loadSession(store).requests.empty());
  ASSERT_EQ(asides().size(), 1u);
  EXPECT_TRUE(fs::exists(asides()[0] / "inner"));
  fs::remove_all(dir);
}

TEST(FeedbackBundle, PathsAreScrubbedAndBulkIsShedInOrder) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("rk-bundle-" + std::to_string(::getpid()));
  fs::create_directories(dir / "internals");
  std::ofstream(dir / "internals" / "project.json") << R"({"name":"p"})";
  std::ofstream(dir / "internals" / "library.json")
      << R"({"clips":[{"path":"/home/ann/Videos/holiday.mp4"}]})";
  ProjectStoreAccess store(dir.string(), std::make_shared<LocalFs>());
  const Json transcript = Json::array({{{"id", "r"}}});
  const Json full = buildFeedbackBundle(&store, transcript, {{"tracks", Json::array()}});
  EXPECT_EQ(full["manifests"]["library"]["clips"][0]["path"], "holiday.mp4");
  EXPECT_EQ(full["manifests"]["project"]["name"], "p");

  const Json bigTimeline = {{"note", std::string(3000, 'x')}};
  const Json shed = buildFeedbackBundle(&store, transcript, bigTimeline, 2000);
  EXPECT_FALSE(shed.contains("manifests"));
  EXPECT_FALSE(shed.contains("timeline"));
  EXPECT_EQ(shed["transcript"], transcript);
  EXPECT_FALSE(buildFeedbackBundle(nullptr, transcript, Json()).contains("manifests"));
  // Nothing for a member, no member: an empty chat sends no conversation.
  EXPECT_EQ(buildFeedbackBundle(nullptr, Json::array(), Json()), Json::object());
  fs::remove_all(dir);
}

// The shared table through the stored conversation and the problem report: a tool's answer
// stored as the loop records it (shaped for the model), saved and read back; the user's own words,
// the assistant's answer quoting them on a line of their own and the live timeline's captions,
// scrubbed on their way into the report.
TEST(FeedbackBundle, TheStoredConversationAndTheReportScrubAsTheModelReads) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("rk-scrub-" + std::to_string(::getpid()));
  fs::create_directories(dir / "internals");
  ProjectStoreAccess store(dir.string(), std::make_shared<LocalFs>());
  for (const auto& c : rk::testing::scrubCasesNotNaming(agent::thisMachinesPrivateStrings())) {
    const std::string row = c.in + " " + c.what;
    Turn t;
    t.id = "t";
    t.userText = c.in;
    const Json shaped = agent::scrubAbsolutePaths(Json{{"ok", false}, {"error", c.in}});
    t.parts.push_back(
        partFromEvent("tool_result", agent::toolResultEvent("1", "get_timeline", shaped)));
    t.parts.push_back(partFromEvent("text", {{"text", "I couldn't read this:\n" + c.in}}));
    ClientSession session;
    session.requests = buildRequests({t});
    session.transcriptId = "conv";
    ASSERT_TRUE(persistSession(store, session));
    const auto turns = mapRequests(loadSession(store).requests);
    ASSERT_EQ(turns.size(), 1u);
    ASSERT_EQ(turns[0].parts.size(), 2u);
    EXPECT_EQ(turns[0].parts[0]["error"], c.want) << row;
    EXPECT_EQ(turns[0].userText, c.in) << "the user's words are stored as typed";

    const Json timeline = {{"clips", {{{"text", c.in}}}}};
    const Json bundle = buildFeedbackBundle(nullptr, buildRequests(turns), timeline);
    EXPECT_EQ(bundle["transcript"][0]["message"]["text"], c.want) << row;
    EXPECT_EQ(bundle["transcript"][0]["response"][0]["error"], c.want) << row;
    EXPECT_EQ(bundle["transcript"][0]["response"][1]["text"], "I couldn't read this:\n" + c.want)
        << row;
    EXPECT_EQ(bundle["timeline"]["clips"][0]["text"], c.want) << row;
  }
  fs::remove_all(dir);
}

TEST(JobWakePrompt, ReadyAndFailedJobsReadOneLineEach) {
  const Json jobs = Json::array(
      {{{"label", "Intro image"}, {"status", "done"}, {"media_refs", {"library/a", "library/b"}}},
       {{"label", "Music"}, {"status", "done"}, {"detail", "2:10 long"}},
       {{"label", "Voice"}, {"status", "failed"}}});
  EXPECT_EQ(
      jobWakePrompt(jobs),
      "Background work you started earlier has finished:\n"
      "- Intro image is ready (library/a, library/b)\n"
      "- Music is ready \u2014 2:10 long\n"
      "- Voice FAILED: unknown error\n"
      "\n"
      "Continue what you were doing if there is more to do. If a job failed, say so and offer a\n"
      "way forward instead of silently retrying anything that costs money.");
}

// The message is the model's view of what the work came to: a failure's text or a detail that
// names a file by its path (the project's folder lies in the user's home) shows its name only.
TEST(JobWakePrompt, PathsInAJobsTextBecomeTheirNames) {
  const Json jobs = Json::array(
      {{{"label", "an image"},
        {"status", "failed"},
        {"error",
         "media_gen_1: /home/Alice Smith/.local/share/ReelKite/projects/p1/library: Not a "
         "directory (os error 20)"}},
       {{"label", "Music"},
        {"status", "done"},
        {"detail", "saved as ‘/home/ann/Wedding, June/mix.wav’"}}});
  const std::string prompt = jobWakePrompt(jobs);
  EXPECT_NE(
      prompt.find("\n- an image FAILED: media_gen_1: library: Not a directory (os error 20)\n"),
      std::string::npos)
      << prompt;
  EXPECT_NE(prompt.find("\n- Music is ready \u2014 saved as ‘mix.wav’\n"), std::string::npos)
      << prompt;
}

// The account's names are ordinary words here: an export's file, named after the project, reads
// back as it is on disk, where a failure's text still keeps them out.
TEST(JobWakePrompt, AnExportsFileReadsAsNamedWhenTheAccountsNamesAreWords) {
  const agent::PrivateStrings known =
      agent::privateStringsFrom({"/home/june"}, {"will", "Rose Li", "max"});
  const struct {
    std::string detail;
    std::string shown;
  } rows[] = {
      {"saved as June Rose wedding.mp4", "saved as June Rose wedding.mp4"},
      {"saved as Will and Max.mp4 (1 warning: audio clip c3: 'june rose.mp4' has no audio stream "
       "\u2014 not rendered)",
       "saved as Will and Max.mp4 (1 warning: audio clip c3: 'june rose.mp4' has no audio stream "
       "\u2014 not rendered)"},
      {"saved as /home/june/Videos/Rose Li turns 30.mp4", "saved as Rose Li turns 30.mp4"},
  };
  for (const auto& row : rows) {
    const Json jobs =
        Json::array({{{"label", "the export x"}, {"status", "done"}, {"detail", row.detail}},
                     {{"label", "the export y"},
                      {"status", "failed"},
                      {"error", "max: cannot write /home/june/y.mp4 for Rose Li"}}});
    const std::string prompt = jobWakePrompt(jobs, known);
    EXPECT_NE(prompt.find("\n- the export x is ready \u2014 " + row.shown + "\n"),
              std::string::npos)
        << prompt;
    EXPECT_NE(prompt.find("\n- the export y FAILED: [user]: cannot write y.mp4 for [user]\n"),
              std::string::npos)
        << prompt;
  }
}

}  // namespace
}  // namespace rk::chat

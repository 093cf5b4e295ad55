// The turn loop driven by scripted model rounds: batching of reads and writes, approvals, the
// continue cap, Stop, and the answers owed when a turn is abandoned.
#include "agent/loop.h"

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <deque>

#include "agent/path_scrub.h"
#include "agent/tool_effect.h"
#include "scrub_cases.h"

namespace rk::agent {
namespace {

// Arguments default to an empty object, not null, so tests about batching can leave them out.
api::PendingCall call(std::string id, std::string name, Json args = Json::object()) {
  api::PendingCall c;
  c.call_id = std::move(id);
  c.name = std::move(name);
  c.arguments = std::move(args);
  return c;
}

// One round asking for the given calls; their order here is the order in which the tests expect
// the answers back.
api::RoundResultDTO toolRound(std::vector<api::PendingCall> calls) {
  api::RoundResultDTO r;
  r.kind = "tool_calls";
  r.pending_calls = std::move(calls);
  return r;
}

api::RoundResultDTO textRound(std::string text) {
  api::RoundResultDTO r;
  r.kind = "text";
  r.final_text = std::move(text);
  return r;
}

// Scripted rounds, tools that take a few milliseconds, and a record of what happened.
struct Harness {
  // Declared first, so destroyed last: the runner and its callbacks, which use timers on this
  // context, go before it.
  asio::io_context io;
  // Consumed from the front, one per model call. Once the script runs out, the model answers with
  // the text "done", so a test scripts just its tool rounds and the turn still ends.
  std::deque<api::RoundResultDTO> rounds;
  // One entry per model call, so its size is also the number of rounds asked for.
  std::vector<Json> inputs;
  // Kept in the order emitted; tests read the outcome of a turn from the back of it.
  std::vector<std::pair<std::string, Json>> events;
  std::vector<std::string> started;
  // Tools inside runTool at this moment, and the highest that number has reached. Plain ints are
  // enough because drive runs the context on the calling thread.
  int running = 0;
  int peak = 0;
  std::string mode = "default";
  bool stopped = false;
  std::function<void(const std::string&)> onToolStart;
  std::function<Json(const std::string&, const Json&)> answer;
  std::shared_ptr<ClientTurnRunner> runner;

  // The callbacks capture this, so a Harness must stay where it was built: a copied or moved one
  // would keep a runner that writes to the old object. Mode and stopped are read through
  // callbacks, so a test can change them while a turn is under way.
  Harness() {
    LoopDeps d;
    d.infer = [this](Json input, Json) -> Task<api::RoundResultDTO> {
      inputs.push_back(input);
      if (rounds.empty()) co_return textRound("done");
      auto r = rounds.front();
      rounds.pop_front();
      co_return r;
    };
    d.runTool = [this](std::string name, Json args) -> Task<Json> {
      // Recorded before the first suspension, so the list shows the order in which tools were
      // started, whether or not they later fail.
      started.push_back(name);
      if (onToolStart) onToolStart(name);
      peak = std::max(peak, ++running);
      // The wait is what makes overlap visible: a tool that suspends here lets others of its group
      // start and raise the peak. Without it each tool would finish before the next began and the
      // peak would stay at 1.
      asio::steady_timer t(io, std::chrono::milliseconds(5));
      auto wait = t.async_wait(asio::use_awaitable);
      co_await std::move(wait);
      // Lowered before the throw below, so a failing tool doesn't leave the count too high.
      --running;
      if (name == "boom") throw std::runtime_error("it broke");
      if (answer) co_return answer(name, args);
      co_return Json{{"ok", true}, {"tool", name}};
    };
    d.emit = [this](const std::string& e, const Json& data) { events.emplace_back(e, data); };
    d.mode = [this] { return mode; };
    d.stopped = [this] { return stopped; };
    d.session = [] { return Json{{"cost_usd", 0}}; };
    runner = ClientTurnRunner::create(std::move(d));
  }

  // Runs one runner step to its end, whether that is a finished turn or a pause. The handler
  // writes to locals by reference, which holds because the loop doesn't leave before done is set.
  void drive(Task<void> task) {
    bool done = false;
    std::exception_ptr error;
    asio::co_spawn(io, std::move(task), [&](std::exception_ptr e) {
      error = e;
      done = true;
    });
    while (!done) io.run_one();
    // A context that has run out of work counts as stopped and would run nothing more; restarting
    // it lets the same harness be driven again, as by an approval after a pause. It comes before
    // the rethrow so that a failed task leaves the context usable too.
    io.restart();
    if (error) std::rethrow_exception(error);
  }

  // The call ids of the events with this name, in order. An event without a call_id gives its own
  // name instead, so that saw also finds events such as a pause.
  std::vector<std::string> names(const std::string& event) const {
    std::vector<std::string> out;
    for (const auto& [e, d] : events) {
      if (e == event) out.push_back(textOf(d, "call_id").empty() ? e : textOf(d, "call_id"));
    }
    return out;
  }
  bool saw(const std::string& event) const { return !names(event).empty(); }
};

// The gated call is second of three, yet the read ahead of it waits as well. After approval the
// two reads overlap and the write runs by itself: a peak of 3 would mean it had joined them.
TEST(TurnLoop, GatedCallPausesTheWholeBatchThenReadsRunTogetherAndTheWriteAlone) {
  Harness h;
  h.rounds.push_back(
      toolRound({call("1", "get_timeline"), call("2", "video_ask"), call("3", "add_clips")}));
  h.drive(h.runner->start("cut it"));
  EXPECT_TRUE(h.started.empty());
  ASSERT_TRUE(h.saw("awaiting_approval"));
  // The approval request is the last event but one, just before turn_paused.
  const Json gated = h.events[h.events.size() - 2].second["calls"];
  ASSERT_EQ(gated.size(), 1u);
  EXPECT_EQ(gated[0]["call_id"], "2");
  EXPECT_EQ(h.events.back().first, "turn_paused");

  h.drive(h.runner->approve("2"));
  EXPECT_EQ(h.started, (std::vector<std::string>{"get_timeline", "video_ask", "add_clips"}));
  EXPECT_EQ(h.peak, 2);
  ASSERT_EQ(h.inputs.size(), 2u);
  EXPECT_EQ(h.inputs[1]["tool_results"].size(), 3u);
  EXPECT_EQ(h.events.back().first, "turn_done");
}

// Decisions come in the opposite order to the calls: b is denied first, which starts nothing and
// asks for no new round, and approving a then releases the batch.
TEST(TurnLoop, EveryGatedCallIsDecidedBeforeTheBatchResumes) {
  Harness h;
  h.rounds.push_back(toolRound({call("a", "generate_image"), call("b", "download_video")}));
  h.drive(h.runner->start("go"));
  h.drive(h.runner->deny(std::nullopt, "b"));
  EXPECT_TRUE(h.started.empty());
  EXPECT_EQ(h.inputs.size(), 1u);
  h.drive(h.runner->approve("a"));
  EXPECT_EQ(h.started, (std::vector<std::string>{"generate_image"}));
  const Json results = h.inputs.back()["tool_results"];
  ASSERT_EQ(results.size(), 2u);
  // Answers follow the order of the calls, not of the decisions, so the denial of b is at index 1.
  // A denial without a reason gets this default text.
  EXPECT_EQ(results[1]["result"], (Json{{"ok", false}, {"error", "user denied this tool call"}}));
}

// Six reads run as four and then two, so the peak is 4.
TEST(TurnLoop, ReadsRunInGroupsOfFourAndADenialSplitsThem) {
  Harness h;
  std::vector<api::PendingCall> six;
  for (int i = 0; i < 6; ++i) six.push_back(call(std::to_string(i), "read_file"));
  h.rounds.push_back(toolRound(six));
  h.drive(h.runner->start("read"));
  EXPECT_EQ(h.peak, 4);
  EXPECT_EQ(h.started.size(), 6u);

  Harness g;
  g.rounds.push_back(toolRound({call("1", "read_file"), call("2", "image_ask"),
                                call("3", "read_file"), call("4", "read_file")}));
  g.drive(g.runner->start("look"));
  g.drive(g.runner->deny("not now", "2"));
  EXPECT_EQ(g.peak, 2);  // the read before the denial alone, then the two after it together
  EXPECT_EQ(g.started, (std::vector<std::string>{"read_file", "read_file", "read_file"}));
  EXPECT_EQ(g.inputs.back()["tool_results"][1]["result"]["error"], "not now");
}

// With the default cap of 20, 25 calls are scripted: 20 run, the turn pauses, and continuing runs
// the other 5. Autopilot does the same with 45, 40 and 5.
TEST(TurnLoop, TheContinueCapPausesBeforeTheCallThatWouldPassIt) {
  for (const auto& [mode, cap] :
       std::vector<std::pair<std::string, int>>{{"default", 20}, {"autopilot", 40}}) {
    Harness h;
    h.mode = mode;
    std::vector<api::PendingCall> calls;
    for (int i = 0; i < cap + 5; ++i) calls.push_back(call("c" + std::to_string(i), "add_track"));
    h.rounds.push_back(toolRound(calls));
    h.drive(h.runner->start("lots"));
    EXPECT_EQ(static_cast<int>(h.started.size()), cap) << mode;
    ASSERT_EQ(h.events.back().first, "turn_paused");
    EXPECT_EQ(h.events.back().second["can_continue"], true);
    h.drive(h.runner->continueRun());
    EXPECT_EQ(static_cast<int>(h.started.size()), cap + 5);
    // The next round carries every answer of the batch, those before the pause included.
    EXPECT_EQ(static_cast<int>(h.inputs.back()["tool_results"].size()), cap + 5) << mode;
  }
}

// Stop is raised while the first tool is starting. That tool still completes, the second isn't
// started, and the model isn't asked again.
TEST(TurnLoop, StopLetsTheRunningToolFinishAndEndsWithoutAnotherRound) {
  Harness h;
  h.rounds.push_back(toolRound({call("1", "add_track"), call("2", "add_track")}));
  h.onToolStart = [&h](const std::string&) { h.stopped = true; };
  h.drive(h.runner->start("go"));
  EXPECT_EQ(h.started.size(), 1u);
  EXPECT_EQ(h.inputs.size(), 1u);
  EXPECT_EQ(h.events.back().first, "turn_done");
  EXPECT_EQ(h.names("tool_result"), (std::vector<std::string>{"1"}));
  // Both calls are owed an answer, the finished one with its real result and the other with the
  // not-run text, though just the first had a tool_result event. Taking them empties the store, so
  // a second take returns nothing.
  const Json owed = h.runner->takeUnsentResults();
  ASSERT_EQ(owed.size(), 2u);
  EXPECT_EQ(owed[0]["result"]["ok"], true);
  EXPECT_EQ(owed[1]["result"]["error"], NOT_RUN_TEXT);
  EXPECT_TRUE(h.runner->takeUnsentResults().empty());
}

// The exception's message becomes the result, after "Error: ", and the batch goes on to the next
// call.
TEST(TurnLoop, AThrowingToolIsTheCallsAnswerAndAutopilotRunsGatedCalls) {
  Harness h;
  h.mode = "autopilot";
  h.rounds.push_back(toolRound({call("1", "boom"), call("2", "generate_music")}));
  h.drive(h.runner->start("go"));
  EXPECT_FALSE(h.saw("awaiting_approval"));
  const Json results = h.inputs.back()["tool_results"];
  EXPECT_EQ(results[0]["result"], (Json{{"ok", false}, {"error", "Error: it broke"}}));
  EXPECT_EQ(results[1]["result"]["ok"], true);
}

TEST(TurnLoop, CarriedAnswersGoFirstWithTheNewText) {
  Harness h;
  const Json carried =
      Json::array({{{"call_id", "x"}, {"name", "add_track"}, {"result", {{"ok", false}}}}});
  h.drive(h.runner->start("again", carried));
  // Compared whole, so any further key in the first input would fail the test.
  EXPECT_EQ(h.inputs[0], (Json{{"tool_results", carried}, {"extra_texts", {"again"}}}));
}

// What a tool answers reaches the next round and the stored conversation scrubbed alike: the
// shared table through the loop, in a caption read back and in an error that echoes its input.
TEST(TurnLoop, ToolResultsReachTheModelAndTheTranscriptThroughOneScrub) {
  for (const auto& c : rk::testing::scrubCasesNotNaming(thisMachinesPrivateStrings())) {
    Harness h;
    // Echoes the argument in two places, an error and a clip's text, so both kinds of field pass
    // through the scrub.
    h.answer = [](const std::string&, const Json& args) {
      return Json{{"ok", false},
                  {"error", textOf(args, "text")},
                  {"clips", {{{"text", textOf(args, "text")}}}}};
    };
    h.rounds.push_back(toolRound({call("1", "get_timeline", {{"text", c.in}})}));
    h.drive(h.runner->start("fix the captions"));
    const Json read = h.inputs.back()["tool_results"][0]["result"];
    EXPECT_EQ(read["error"], c.want) << c.in << " " << c.what;
    EXPECT_EQ(read["clips"][0]["text"], c.want) << c.in << " " << c.what;
    // The event's data carries the result's fields at its top level, unlike the model's input,
    // where they sit under "result".
    Json stored;
    for (const auto& [e, d] : h.events)
      if (e == "tool_result") stored = d;
    EXPECT_EQ(stored["error"], c.want) << c.in << " " << c.what;
    EXPECT_EQ(stored["clips"][0]["text"], c.want) << c.in << " " << c.what;
  }
}

// Approval depends on arguments as well as names. Deleting a folder is gated when force is the
// boolean true, not the string "true"; an import is gated when its url is what would be used, so a
// real path beside the url lifts the gate and a blank or null path doesn't.
TEST(ToolEffect, ApprovalFollowsCostFetchingAndDeletion) {
  struct Case {
    std::string name;
    Json args;
    bool gated;
  };
  const std::vector<Case> cases = {
      {"library_op", {{"action", "list"}}, false},
      {"library_op", {{"action", "delete"}}, true},
      {"library_op", {{"action", "delete_folder"}}, false},
      {"library_op", {{"action", "delete_folder"}, {"force", true}}, true},
      {"generate_video", Json::object(), true},
      {"get_page_image", Json::object(), true},
      {"export", Json::object(), false},
      {"read_file", Json::object(), false},
      {"import_media", {{"source", {{"url", "https://v.example/a.mp4"}}}}, true},
      {"import_media", {{"source", {{"path", "/m/a.mp4"}, {"url", "https://v.example/a"}}}}, false},
      {"import_media", {{"source", {{"bytes", "AAAA"}}}}, false},
      // Read as the tools read them: blanks around the action, a path of blanks beside a url.
      {"library_op", {{"action", " delete"}}, true},
      {"library_op", {{"action", "delete\n"}}, true},
      {"library_op", {{"action", " delete_folder "}, {"force", true}}, true},
      {"library_op", {{"action", " delete_folder"}, {"force", "true"}}, false},
      {"import_media", {{"source", {{"path", "   "}, {"url", " https://v.example/a "}}}}, true},
      {"import_media", {{"source", {{"path", nullptr}, {"url", "https://v.example/a"}}}}, true},
      {"import_media", {{"source", {{"url", "  "}, {"bytes", "AAAA"}}}}, false},
      {"import_media", {{"source", "https://v.example/a"}}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(needsApproval(c.name, c.args), c.gated) << c.args.dump();
  EXPECT_EQ(toolEffect("get_page"), "read");
  EXPECT_EQ(toolEffect("get_page_image"), "write");
  // A name the table doesn't know counts as a write, so it isn't grouped with the reads.
  EXPECT_EQ(toolEffect("something_new"), "write");
  // Pins the size of the list: adding or removing a read-only tool means changing this number as
  // well.
  EXPECT_EQ(READ_ONLY_TOOLS.size(), 19u);
}

}  // namespace
}  // namespace rk::agent

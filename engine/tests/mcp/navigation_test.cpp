// An agent's calls and the page's commands in every state of a project's life: at rest, between
// documents (a switch, a Save As, a close, each held mid-way where a slow disk holds it), after a
// close that failed, with the folder gone, refused as too new, with its catalog set aside. Another
// project is marked active in the registry throughout (a copy, a new project), which must never
// decide where an edit lands while the editor shows a project or is on its way to one.
#include <random>

#include "app/route.h"
#include "assembled_fixture.h"

namespace rk::bridge {
namespace {

using Op = test::GatedFs::Op;
using test::eventually;

class NavigationTest : public AssembledBridge {
 protected:
  // Dispatches like the page without waiting for the answer.
  std::shared_future<ipc::CommandResult> pageLater(const std::string& name, Json args) {
    auto answered = std::make_shared<std::promise<ipc::CommandResult>>();
    std::shared_future<ipc::CommandResult> answer = answered->get_future().share();
    engine.router().dispatch(
        ipc::Call{name, std::move(args), {}, 1},
        [answered](ipc::CommandResult r) { answered->set_value(std::move(r)); });
    return answer;
  }
  static Json settled(const std::shared_future<ipc::CommandResult>& answer) {
    EXPECT_EQ(answer.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    const ipc::CommandResult& result = answer.get();
    if (const auto* error = std::get_if<ipc::CommandError>(&result)) {
      return Json{{"error", error->message}};
    }
    return std::get<Json>(result);
  }
  std::string route() {
    return onEditor([this] { return engine.route(); });
  }
  // The agent's call is being dispatched (waiting, not yet answered).
  void expectUnderWay(std::uint64_t id) {
    EXPECT_TRUE(
        eventually([&] { return onEditor([this] { return bridge->inFlightCount(); }) > 0; }));
    std::lock_guard lock(mu);
    EXPECT_EQ(replies.count(id), 0u) << "answered while the editor was between documents";
  }
  std::string create(const std::string& name) {
    return page("project_create", {{"name", name}})["id"];
  }
  // A copy made by the page's Duplicate, marked active in the registry and in the page's list.
  std::string markCopyOf(const std::string& id) {
    const std::string copy = page("project_duplicate", {{"id", id}})["id"];
    EXPECT_EQ(page("projects_list")["activeId"], copy);
    return copy;
  }
  std::string dirOf(const std::string& id) {
    const Json list = page("projects_list");
    for (const auto& entry : list["projects"]) {
      if (entry["id"] == id) return entry["path"];
    }
    return "";
  }
  // The projects whose timeline (in memory when open, else on disk) has the track.
  std::vector<std::string> holdersOf(const std::string& track,
                                     const std::vector<std::string>& ids) {
    std::vector<std::string> found;
    for (const auto& id : ids) {
      const Json answer = page("editor_timeline", {{"projectId", id}});
      EXPECT_TRUE(answer.contains("timeline")) << id << " " << answer.dump();
      if (!answer.contains("timeline")) continue;
      for (const auto& t : answer["timeline"]["tracks"]) {
        if (t["id"] == track) found.push_back(id);
      }
    }
    return found;
  }
  Json addTrack(const std::string& track) { return call("add_track", {{"id", track}}); }
  std::size_t trackCount(const std::string& id) {
    return page("editor_timeline", {{"projectId", id}})["timeline"]["tracks"].size();
  }
  // The route names the project, only its document is open, at that folder, and of the given
  // folders only that one carries this instance's lock.
  void expectHeldOnlyBy(const std::string& id, const std::string& dir,
                        const std::vector<std::string>& dirs) {
    const test::Held held = test::heldNow(engine, *projectLayer->documents);
    EXPECT_EQ(held.route, "/p/" + id);
    EXPECT_EQ(held.documents, std::vector<std::string>{id + " at " + dir});
    for (const auto& folder : dirs) {
      const bool mine = folder == dir;
      EXPECT_TRUE(eventually([&] { return test::lockedHere(engine, folder) == mine; }))
          << folder << (mine ? " holds no lock" : " still holds a lock");
    }
  }
  // manage_project's list and current name the project calls act on.
  void expectAgentSees(const std::string& id) {
    EXPECT_EQ(body(call("manage_project", {{"action", "list"}}))["active_id"], id);
    EXPECT_EQ(body(call("manage_project", {{"action", "current"}}))["active_id"], id);
  }
  // The page switches from one project to another, held where a slow disk holds it: reading the
  // next project's record. Released with gate->release().
  std::shared_future<ipc::CommandResult> switchHeldOnTheWay(const std::string& from,
                                                            const std::string& to) {
    page("route_set", {{"route", "/p/" + from}});
    gate->hold(Op::Read, dirOf(to) + "/internals/project.json");
    auto navigation = pageLater("route_set", {{"route", "/p/" + to}});
    EXPECT_TRUE(gate->waitHeld());
    return navigation;
  }
  static std::string text(const Json& envelope) {
    return envelope["content"][0]["text"].get<std::string>();
  }
};

// Between documents the call waits and lands where the editor settles; the window never jumps to
// the marked project; only the routed project keeps a document and a lock, also after a Save As.
// What the page's timeline events kept of a project (the last copy they published, which text
// clips can make megabytes) goes when the project closes: after it opens again, its next change
// is published whole instead of as a delta against the kept copy.
TEST_F(NavigationTest, AClosedProjectsPublishedTimelineIsLetGo) {
  const std::string a = create("A");
  const std::string b = create("B");
  std::mutex seenMu;
  std::vector<Json> seen;
  engine.events().subscribe([&](const std::string& name, const Json& payload) {
    if (name != "editor_timeline" || payload.value("projectId", "") != a) return;
    std::lock_guard lock(seenMu);
    seen.push_back(payload);
  });
  auto lastSeen = [&] {
    std::lock_guard lock(seenMu);
    return seen.empty() ? Json() : seen.back();
  };
  page("route_set", {{"route", "/p/" + a}});
  ASSERT_EQ(body(addTrack("first"))["ok"], true);
  ASSERT_TRUE(eventually([&] { return !lastSeen().is_null(); }));
  ASSERT_EQ(body(addTrack("second"))["ok"], true);
  ASSERT_TRUE(eventually([&] { return lastSeen().contains("delta"); }));

  page("route_set", {{"route", "/p/" + b}});
  page("route_set", {{"route", "/p/" + a}});
  {
    std::lock_guard lock(seenMu);
    seen.clear();
  }
  ASSERT_EQ(body(addTrack("third"))["ok"], true);
  ASSERT_TRUE(eventually([&] { return !lastSeen().is_null(); }));
  const Json event = lastSeen();
  EXPECT_TRUE(event.contains("timeline")) << event.dump().substr(0, 300);
  EXPECT_FALSE(event.contains("delta"));
}

TEST_F(NavigationTest, AnAgentsCallBetweenDocumentsLandsWhereTheEditorSettles) {
  const std::string a = create("A");
  const std::string b = create("B");
  page("route_set", {{"route", "/p/" + a}});
  std::string mark = markCopyOf(a);
  expectAgentSees(a);

  struct Transit {
    std::string name;
    std::function<std::pair<Op, std::string>()> held;
    std::function<std::shared_future<ipc::CommandResult>()> start;
    std::function<std::string()> settlesOn;  // the project routed afterwards
  };
  const std::string saved = (dataHome / "Saved B").string();
  const std::vector<Transit> transits = {
      {"a switch", [&] { return std::make_pair(Op::Read, dirOf(b) + "/internals/project.json"); },
       [&] {
         return pageLater("route_set", {{"route", "/p/" + b}});
       },
       [&] { return b; }},
      {"a Save As", [&] { return std::make_pair(Op::Copy, dirOf(b) + "/internals/project.json"); },
       [&] {
         return pageLater("project_save_as", {{"id", b}, {"folder", saved}});
       },
       [&] { return b; }},
      // At the project list the marked project serves: the call opens it.
      {"a close", [&] { return std::make_pair(Op::Remove, dirOf(b) + "/internals/.lock"); },
       [&] {
         return pageLater("route_set", {{"route", "/"}});
       },
       [&] { return mark; }},
  };
  for (const auto& transit : transits) {
    SCOPED_TRACE(transit.name);
    mark = markCopyOf(a);
    const std::string shown = *app::routeProjectId(route());
    const std::size_t tracksBefore = trackCount(shown);
    const auto [op, path] = transit.held();
    if (op == Op::Remove) {
      ASSERT_TRUE(eventually([&] { return test::lockedHere(engine, dirOf(b)); }));
    }
    gate->hold(op, path);
    const auto navigation = transit.start();
    ASSERT_TRUE(gate->waitHeld());
    const std::string track = "during " + transit.name;
    const std::uint64_t id = send(Json{{"name", "add_track"}, {"arguments", {{"id", track}}}});
    expectUnderWay(id);
    // The page edits the project it shows: the edit lands in it, wherever it lives afterwards, or
    // is refused, never written where the project no longer is.
    const auto pageEdit =
        pageLater("editor_edit",
                  {{"projectId", shown}, {"action", "add_track"}, {"args", {{"kind", "audio"}}}});
    gate->release();
    const Json answer = waitReply(id);
    EXPECT_EQ(answer["isError"], false) << answer.dump();
    EXPECT_FALSE(settled(navigation).contains("error"));
    const Json edited = settled(pageEdit);

    const std::string expected = transit.settlesOn();
    EXPECT_EQ(route(), "/p/" + expected);
    EXPECT_EQ(holdersOf(track, {a, b, mark}), std::vector<std::string>{expected});
    EXPECT_EQ(trackCount(shown),
              tracksBefore + (edited.contains("error") ? 0 : 1) + (expected == shown ? 1 : 0))
        << edited.dump();
    // Between the close and the landed copy the project has no place an edit could go to safely.
    if (transit.name == "a Save As") {
      EXPECT_EQ(edited, Json({{"ok", false},
                              {"error", "add_track: not written — the project was closed"}}));
    }
    expectHeldOnlyBy(expected, dirOf(expected),
                     {projectLayer->area->registry().projectDir(b), saved, dirOf(a), dirOf(mark)});
    expectAgentSees(expected);
  }
}

// A navigation a slow disk holds keeps every call waiting; the client's cancel ends each of them,
// reads of the working project included, and nothing cancelled lands afterwards.
TEST_F(NavigationTest, ACallWaitingBetweenDocumentsEndsWhenTheClientCancelsIt) {
  const std::string a = create("A");
  const std::string b = create("B");
  const auto navigation = switchHeldOnTheWay(a, b);
  for (const auto& [tool, args] :
       std::vector<std::pair<std::string, Json>>{{"add_track", {{"id", "cancelled"}}},
                                                 {"get_timeline", Json::object()},
                                                 {"manage_project", {{"action", "list"}}},
                                                 {"manage_project", {{"action", "current"}}}}) {
    const std::uint64_t id = send(Json{{"name", tool}, {"arguments", args}});
    expectUnderWay(id);
    engine.events().emit(CANCEL_EVENT, Json{{"id", id}});
    EXPECT_EQ(waitReply(id), textResult(tool + ": not run — cancelled by the client", true))
        << tool;
  }
  gate->release();
  EXPECT_EQ(settled(navigation), Json({{"route", "/p/" + b}}));
  EXPECT_TRUE(holdersOf("cancelled", {a, b}).empty());
  expectAgentSees(b);
}

// An agent that opens the project the page is leaving asks last: its open is the newest navigation
// and the editor settles on that project, whichever door asked first.
TEST_F(NavigationTest, AnOpenOfTheProjectBeingLeftIsTheNewestNavigation) {
  const std::string a = create("A");
  const std::string b = create("B");
  const auto navigation = switchHeldOnTheWay(a, b);
  const std::uint64_t open =
      send(Json{{"name", "manage_project"}, {"arguments", {{"action", "open"}, {"id", a}}}});
  expectUnderWay(open);
  gate->release();
  settled(navigation);
  const Json opened = waitReply(open);
  EXPECT_EQ(opened["isError"], false) << opened.dump();
  EXPECT_EQ(body(opened)["opened"], a) << opened.dump();
  EXPECT_TRUE(eventually([&] { return route() == "/p/" + a; })) << route();
  expectHeldOnlyBy(a, dirOf(a), {dirOf(a), dirOf(b)});
  expectAgentSees(a);
}

// At rest on one project, in each state a project can be left in, every door answers for that
// project: an edit lands in it, a read names it, a refusal says what happened to it.
TEST_F(NavigationTest, EveryDoorAnswersForTheProjectInEveryStateAtRest) {
  const std::string a = create("A");
  page("route_set", {{"route", "/p/" + a}});
  markCopyOf(a);
  const std::string dirA = dirOf(a);
  const std::string gone = "the project folder \"" + a + "\" no longer exists";
  // The timeline in memory, as after any edit.
  EXPECT_EQ(addTrack("at rest")["isError"], false);

  {
    SCOPED_TRACE("the folder gone");
    fsys::rename(dirA, dirA + ".away");
    // An edit lives on in memory; reads of the folder's files say the folder went, never an
    // empty project.
    EXPECT_EQ(addTrack("while away")["isError"], false);
    // A file or a medium asked for by name is not "not found": the whole folder is.
    for (const auto& [tool, args] : std::vector<std::pair<std::string, Json>>{
             {"get_project_state", Json::object()},
             {"library_op", {{"action", "list"}}},
             {"pack_project", Json::object()},
             {"read_file", {{"path_or_key", "internals/project.json"}}},
             {"inspect_media", {{"media_ref", "clip.mp4"}}}}) {
      const Json answer = call(tool, args);
      EXPECT_EQ(answer["isError"], true) << tool << " " << answer.dump();
      EXPECT_NE(textOf(body(answer), "error").find(gone), std::string::npos) << text(answer);
    }
    EXPECT_EQ(page("library_list", {{"projectId", a}}), Json({{"error", gone}}));
    EXPECT_EQ(
        page("project_pack_bundle", {{"id", a}, {"path", (dataHome / "a.reelkite.zip").string()}}),
        Json({{"error", gone}}));
    EXPECT_FALSE(fsys::exists(dirA));
    fsys::rename(dirA + ".away", dirA);
  }
  {
    SCOPED_TRACE("a close that failed");
    fsys::rename(dirA, dirA + ".away");
    const Json before = addTrack("before the close");
    EXPECT_EQ(before["isError"], false) << before.dump();
    EXPECT_EQ(page("route_set", {{"route", "/"}}), Json({{"route", "/p/" + a}}));
    // The project is still the editor's, its work with it, waiting for the user's answer: a read
    // names it, a change is refused saying so, and another tool's refusal is its own, never a
    // report that the project closed.
    EXPECT_EQ(holdersOf("before the close", {a}), std::vector<std::string>{a});
    const Json change = addTrack("after the failed close");
    EXPECT_EQ(change["isError"], true);
    EXPECT_NE(text(change).find("final save of project " + a + " failed"), std::string::npos)
        << text(change);
    EXPECT_EQ(body(call("get_timeline"))["ok"], true);
    const Json refused = call("open_project", {{"project", "nosuch"}});
    EXPECT_EQ(refused,
              textResult(Json{{"ok", false}, {"error", "project not found: nosuch"}}, true));
    expectAgentSees(a);
    fsys::rename(dirA + ".away", dirA);
    EXPECT_EQ(page("project_close_retry", {{"projectId", a}}),
              Json({{"ok", true}, {"route", "/"}}));
    EXPECT_EQ(holdersOf("before the close", {a}), std::vector<std::string>{a});
  }
  {
    SCOPED_TRACE("a project too new");
    const Json newer = page("project_create", {{"name", "Newer"}});
    const std::string n = newer["id"];
    const std::string dirN = newer["path"];
    std::ofstream(dirN + "/internals/project.json")
        << R"({"id":")" << n << R"(","name":"Newer","schemaVersion":3})";
    const std::string why =
        "This project was created by a newer version of ReelKite (project schema v3, this app "
        "supports v1). Update ReelKite to open it.";
    EXPECT_EQ(page("route_set", {{"route", "/p/" + n}}), Json({{"error", why}}));
    const auto catalog = [&] {
      std::ifstream in(dirN + "/internals/library.json");
      return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string before = catalog();
    // The registry still marks it: nothing runs on it, and the agent reads why.
    for (const auto& [tool, args] : std::vector<std::pair<std::string, Json>>{
             {"library_op", {{"action", "create_folder"}, {"name", "f1"}}},
             {"add_track", {{"id", "v9"}}}}) {
      EXPECT_EQ(call(tool, args), textResult("project " + n + " could not be opened: " + why, true))
          << tool;
    }
    EXPECT_EQ(page("library_list", {{"projectId", n}}), Json({{"error", why}}));
    EXPECT_EQ(page("library_import_paths", {{"projectId", n}, {"paths", Json::array()}}),
              Json({{"error", why}}));
    EXPECT_EQ(catalog(), before);
    expectAgentSees(n);
  }
  {
    SCOPED_TRACE("the catalog set aside at an earlier open");
    const Json kept = page("project_create", {{"name", "Kept"}});
    const std::string k = kept["id"];
    std::ofstream(kept["path"].get<std::string>() + "/internals/library.json") << "[]";
    page("route_set", {{"route", "/p/" + k}});
    page("project_pack_bundle", {{"id", k}, {"path", (dataHome / "k.reelkite.zip").string()}});
    page("route_set", {{"route", "/"}});
    page("route_set", {{"route", "/p/" + k}});
    markCopyOf(k);
    EXPECT_EQ(body(call("library_op", {{"action", "list"}}))["ok"], true);
    EXPECT_EQ(body(call("get_project_state"))["project_id"], k);
    EXPECT_EQ(addTrack("kept")["isError"], false);
    EXPECT_EQ(holdersOf("kept", {k}), std::vector<std::string>{k});
    expectAgentSees(k);
  }
}

// The playhead an agent reads is the shown project's: after a switch, the next project's (frame
// 0 until the page says otherwise), never the project left, even when the page's last word about
// that one arrives after the switch.
TEST_F(NavigationTest, AfterASwitchTheAgentReadsTheNewProjectsPlayhead) {
  const std::string a = create("A");
  const std::string b = create("B");
  const auto playhead = [&] { return body(call("get_timeline")).value("current_frame", Json()); };
  // Both timelines reach past every playhead pushed below.
  for (const auto& id : {b, a}) {
    body(call("manage_project", {{"action", "open"}, {"id", id}}));
    ASSERT_EQ(
        body(call("add_text_clips",
                  {{"entries", {{{"content", id}, {"timeline_in", 0}, {"duration", 600}}}}}))["ok"],
        true);
  }
  EXPECT_EQ(playhead(), Json());
  page("editor_context_set", {{"projectId", a}, {"playheadFrame", 363}});
  EXPECT_EQ(playhead(), 363);
  body(call("manage_project", {{"action", "open"}, {"id", b}}));
  EXPECT_EQ(playhead(), 0);
  page("editor_context_set", {{"projectId", a}, {"playheadFrame", 400}});
  EXPECT_EQ(playhead(), 0);
  page("editor_context_set", {{"projectId", b}, {"playheadFrame", 12}});
  EXPECT_EQ(playhead(), 12);
  // The page may describe the project it opened before the route's change is heard here; it
  // pushes again only when something moves.
  page("editor_context_set", {{"projectId", a}, {"playheadFrame", 90}});
  body(call("manage_project", {{"action", "open"}, {"id", a}}));
  EXPECT_EQ(playhead(), 90);
}

// The playhead an agent reads lies on the timeline it reads, whatever number the page pushed: the
// page plays a render longer than the timeline, and a number out of any frame's range is bounded
// before it is converted.
TEST_F(NavigationTest, TheAgentReadsThePlayheadOnTheTimeline) {
  const std::string a = create("A");
  body(call("manage_project", {{"action", "open"}, {"id", a}}));
  const auto playheadAfter = [&](double pushed) {
    page("editor_context_set", {{"projectId", a}, {"playheadFrame", pushed}});
    return body(call("get_timeline")).value("current_frame", Json());
  };
  // An empty timeline is a single frame.
  EXPECT_EQ(playheadAfter(20), 0);
  ASSERT_EQ(
      body(call("add_text_clips",
                {{"entries", {{{"content", "x"}, {"timeline_in", 0}, {"duration", 60}}}}}))["ok"],
      true);
  // pushed, read back on a 60-frame timeline
  const std::vector<std::pair<double, Json>> rows = {
      {44.6, 45}, {60, 60}, {90, 60}, {-5, 0}, {4.5e15, 60}, {9.3e18, 60}, {1e19, 60}, {1e300, 60}};
  for (const auto& [pushed, read] : rows) EXPECT_EQ(playheadAfter(pushed), read) << pushed;
}

// A marked range and a window read keep their place whatever numbers arrive: a range past the
// timeline's end stays there, and a number out of any frame's range is bounded before it is
// converted (it never wraps to a negative frame or to 0).
TEST_F(NavigationTest, RangesAndWindowsAreBoundedBeforeTheyAreConverted) {
  const std::string a = create("A");
  body(call("manage_project", {{"action", "open"}, {"id", a}}));
  ASSERT_EQ(
      body(call("add_text_clips",
                {{"entries", {{{"content", "x"}, {"timeline_in", 0}, {"duration", 60}}}}}))["ok"],
      true);
  const Json limit = std::int64_t{1} << 53;
  // pushed {startFrame, endFrame}, read back as {startFrame, endFrame} on a 60-frame timeline
  const std::vector<std::pair<std::pair<double, double>, std::pair<Json, Json>>> ranges = {
      {{10, 20}, {10, 20}},       {{20, 10}, {10, 20}},
      {{50, 90}, {50, 90}},       {{-5, 30.4}, {0, 30}},
      {{30, 1e300}, {30, limit}}, {{30, 9.3e18}, {30, limit}},
      {{-1e300, 12}, {0, 12}},    {{1e300, 2e300}, {limit, limit}},
  };
  for (const auto& [pushed, read] : ranges) {
    page("editor_context_set",
         {{"projectId", a},
          {"selectedRange", {{"startFrame", pushed.first}, {"endFrame", pushed.second}}}});
    const Json got = body(call("get_timeline")).value("selected_range", Json());
    SCOPED_TRACE(std::to_string(pushed.first) + " " + std::to_string(pushed.second));
    ASSERT_TRUE(got.is_object());
    EXPECT_EQ(got["startFrame"], read.first);
    EXPECT_EQ(got["endFrame"], read.second);
    EXPECT_EQ(got["durationFrames"].get<std::int64_t>(),
              read.second.get<std::int64_t>() - read.first.get<std::int64_t>());
  }
  // get_timeline's window: {start_frame, end_frame} -> the window read, or null when refused
  const std::vector<std::pair<std::pair<double, double>, Json>> windows = {
      {{0, 30}, Json::array({0, 30})},
      {{0, 1e300}, Json::array({0, limit})},
      {{-1e300, 30}, Json::array({0, 30})},
      {{1e300, 5}, Json()},
      {{10, -1e300}, Json()},
  };
  for (const auto& [args, window] : windows) {
    const Json got =
        body(call("get_timeline", {{"start_frame", args.first}, {"end_frame", args.second}}));
    SCOPED_TRACE(got.dump());
    EXPECT_EQ(got.value("window", Json()), window);
    EXPECT_EQ(got.value("ok", false), !window.is_null());
  }
}

// The page navigates (switch, Save As, Duplicate, New, close) while an agent edits, from a seed;
// a navigation is held mid-way with the edit sent into it about half the time. After each step
// the edit is in the project the editor shows (the marked one, which the call opened, when the
// step ended at the project list) and nowhere else, and only that project holds a document and a
// lock.
TEST_F(NavigationTest, ASeededRunOfNavigationsWhileAnAgentEdits) {
  std::vector<unsigned> seeds = {1, 2, 3};
  if (const char* given = std::getenv("RK_NAVIGATION_SEED")) seeds = {unsigned(std::stoul(given))};
  for (const unsigned seed : seeds) {
    SCOPED_TRACE("seed " + std::to_string(seed) + " (RK_NAVIGATION_SEED)");
    std::mt19937 random(seed);
    const auto pick = [&](const std::vector<std::string>& from) {
      return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
    };
    std::vector<std::string> projects = {create("S" + std::to_string(seed))};
    std::vector<std::string> folders = {dirOf(projects[0])};
    page("route_set", {{"route", "/p/" + projects[0]}});
    for (int step = 0; step < 10; ++step) {
      const auto shown = app::routeProjectId(route());
      std::vector<std::string> kinds = {"switch", "duplicate", "new"};
      if (shown) kinds.insert(kinds.end(), {"save as", "close"});
      const std::string kind = pick(kinds);
      const bool hold = kind != "duplicate" && kind != "new" && random() % 2 == 0;
      SCOPED_TRACE("step " + std::to_string(step) + ": " + kind + (hold ? ", held" : ""));

      std::function<std::shared_future<ipc::CommandResult>()> start;
      std::pair<Op, std::string> gateAt;
      if (kind == "switch") {
        std::vector<std::string> others;
        for (const auto& p : projects) {
          if (p != shown) others.push_back(p);
        }
        const std::string to = others.empty() ? projects[0] : pick(others);
        gateAt = {Op::Read, dirOf(to) + "/internals/project.json"};
        start = [&, to] { return pageLater("route_set", {{"route", "/p/" + to}}); };
      } else if (kind == "save as") {
        const std::string folder =
            (dataHome / ("saved " + std::to_string(seed) + "-" + std::to_string(step))).string();
        folders.push_back(folder);
        gateAt = {Op::Copy, dirOf(*shown) + "/internals/project.json"};
        start = [&, folder] {
          return pageLater("project_save_as", {{"id", *shown}, {"folder", folder}});
        };
      } else if (kind == "close") {
        ASSERT_TRUE(eventually([&] { return test::lockedHere(engine, dirOf(*shown)); }));
        gateAt = {Op::Remove, dirOf(*shown) + "/internals/.lock"};
        start = [&] { return pageLater("route_set", {{"route", "/"}}); };
      } else {
        const Json made = kind == "new" ? page("project_create", {{"name", "N"}})
                                        : page("project_duplicate", {{"id", pick(projects)}});
        projects.push_back(made["id"]);
        folders.push_back(made["path"]);
        page("projects_list");
      }

      const std::string track = "e" + std::to_string(seed) + "_" + std::to_string(step);
      std::uint64_t edit = 0;
      if (start && hold) {
        gate->hold(gateAt.first, gateAt.second);
        const auto moving = start();
        ASSERT_TRUE(gate->waitHeld());
        edit = send(Json{{"name", "add_track"}, {"arguments", {{"id", track}}}});
        expectUnderWay(edit);
        gate->release();
        EXPECT_FALSE(settled(moving).contains("error"));
      } else {
        if (start) {
          EXPECT_FALSE(settled(start()).contains("error"));
        }
        edit = send(Json{{"name", "add_track"}, {"arguments", {{"id", track}}}});
      }
      const Json answer = waitReply(edit);
      ASSERT_EQ(answer["isError"], false) << answer.dump();
      const auto landed = app::routeProjectId(route());
      ASSERT_TRUE(landed);
      EXPECT_EQ(holdersOf(track, projects), std::vector<std::string>{*landed});
      expectHeldOnlyBy(*landed, dirOf(*landed), folders);
    }
    page("route_set", {{"route", "/"}});
  }
}

}  // namespace
}  // namespace rk::bridge

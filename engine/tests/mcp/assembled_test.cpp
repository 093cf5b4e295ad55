// The bridge on the program's own tool runtime: a cancelled MCP call reaches the running tool's
// helper program through the shared tool host, its job scope and the helper-program runner, and
// the program is gone before the call is answered.
#include "assembled_fixture.h"
#include "edit_session/session.h"
#include "lib/process.h"
#include "timeline/helpers.h"

namespace rk::bridge {
namespace {

// Stands in for a long helper-program tool: ffmpeg reading a silent source in real time.
Task<Json> longFfmpeg(Json, tools::ToolContextPtr ctx) {
  auto run = tools::runCommand(*ctx, "ffmpeg",
                               {"-nostdin", "-hide_banner", "-re", "-f", "lavfi", "-i",
                                "anullsrc=r=8000", "-t", "120", "-f", "null", "-"});
  co_await std::move(run);
  if (ctx->aborted()) co_return tools::refusal("run_ffmpeg: stopped");
  co_return Json{{"ok", true}};
}

// ffmpeg processes started under this test process.
std::vector<pid_t> ffmpegChildren() {
  std::vector<pid_t> found;
  for (const auto& entry : fsys::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    std::ifstream comm(entry.path() / "comm");
    std::string command;
    std::getline(comm, command);
    if (command == "ffmpeg" && isDescendantOf(pid, ::getpid()) && processRunning(pid)) {
      found.push_back(pid);
    }
  }
  return found;
}

class AssembledBridgeTest : public AssembledBridge {
 protected:
  AssembledBridgeTest()
      : AssembledBridge(
            [](tools::ClientToolRegistry& tools) { tools.add("run_ffmpeg", longFfmpeg); }) {}
};

TEST_F(AssembledBridgeTest, ACancelledCallStopsTheToolsHelperProgramBeforeItIsAnswered) {
  const Json created = waitReply(send(Json{
      {"name", "manage_project"}, {"arguments", {{"action", "create"}, {"name", "Cancel me"}}}}));
  ASSERT_EQ(created["isError"], false) << created.dump();

  const std::uint64_t id = send(Json{{"name", "run_ffmpeg"}, {"arguments", Json::object()}});
  std::vector<pid_t> running;
  for (int i = 0; i < 1000 && running.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    running = ffmpegChildren();
  }
  ASSERT_EQ(running.size(), 1u) << "the tool's ffmpeg never started";

  engine.events().emit(CANCEL_EVENT, Json{{"id", id}});
  const Json answer = waitReply(id);
  EXPECT_EQ(answer, textResult(Json{{"ok", false}, {"error", "run_ffmpeg: stopped"}}, true));
  EXPECT_FALSE(processRunning(running[0]));
  EXPECT_TRUE(ffmpegChildren().empty());
}

TEST_F(AssembledBridgeTest, ProjectToolsRunThroughTheSharedHostAndConcurrentWritesAllLand) {
  const Json created = waitReply(send(
      Json{{"name", "manage_project"}, {"arguments", {{"action", "create"}, {"name", "Shared"}}}}));
  const std::string projectId =
      Json::parse(created["content"][0]["text"].get<std::string>())["created"];

  // Five agents change the frame rate at once; each write runs under the project's lease.
  std::vector<std::uint64_t> ids;
  for (int fps : {20, 21, 22, 23, 24}) {
    ids.push_back(send(Json{{"name", "set_project_settings"}, {"arguments", {{"fps", fps}}}}));
  }
  for (auto id : ids) {
    const Json answer = waitReply(id);
    EXPECT_EQ(answer["isError"], false) << answer.dump();
  }
  std::ifstream in(dataHome / "ReelKite" / "projects" / projectId / "internals" / "project.json");
  const int fps = Json::parse(in)["settings"]["canvas"]["fps"];
  EXPECT_GE(fps, 20);
  EXPECT_LE(fps, 24);

  const Json refused =
      waitReply(send(Json{{"name", "get_project_state"}, {"arguments", {{"bogus", 1}}}}));
  EXPECT_EQ(
      refused,
      textResult(Json{{"ok", false},
                      {"error", "get_project_state: unknown param(s) bogus. Allowed: (none)."}},
                 true));
}

// Copies, new projects and activations are marked active in the registry, and a refreshed list
// carries that mark into the projects store; none of them moves the editor, so an agent's next
// call still acts on the project open in the editor and leaves the editor there.
TEST_F(AssembledBridgeTest, AnAgentsCallActsOnTheProjectOpenInTheEditorWhateverIsMarkedActive) {
  const std::string other = textOf(page("project_create", {{"name", "Other"}}), "id");
  ASSERT_FALSE(other.empty());
  const Json created = body(call("manage_project", {{"action", "create"}, {"name", "Mine"}}));
  const std::string mine = created["created"];
  ASSERT_EQ(created["ready"], true) << created.dump();
  const std::string route = "/p/" + mine;
  ASSERT_EQ(onEditor([&] { return engine.route(); }), route);

  const auto listByPage = [&] { page("projects_list"); };
  const auto listByAgent = [&] { call("manage_project", {{"action", "list"}}); };
  const auto currentByAgent = [&] {
    EXPECT_EQ(body(call("manage_project", {{"action", "current"}})),
              Json({{"active_id", mine}, {"name", "Mine"}}));
  };
  const auto tool = [&](const std::string& name, Json args) {
    const Json answer = call(name, std::move(args));
    EXPECT_EQ(answer["isError"], false) << name << " " << answer.dump();
  };
  struct Door {
    const char* name;
    std::function<void()> mark;     // moves the registry's active mark off the user's project
    std::function<void()> refresh;  // carries it into the store
  };
  const std::vector<Door> doors{
      {"page Duplicate",
       [&] {
         page("project_duplicate", {{"id", mine}});
       },
       listByPage},
      {"page Duplicate with a name",
       [&] {
         page("project_duplicate", {{"id", mine}, {"name", "Named copy"}});
       },
       listByPage},
      {"page New",
       [&] {
         page("project_create", {{"name", "Fresh"}});
       },
       listByPage},
      {"new_project",
       [&] {
         tool("new_project", {{"name", "Agent's new"}});
       },
       listByAgent},
      {"duplicate_project", [&] { tool("duplicate_project", Json::object()); }, listByAgent},
      {"open_project then the page's list",
       [&] {
         tool("open_project", {{"project", other}});
       },
       listByPage},
      {"open_project then manage_project list",
       [&] {
         tool("open_project", {{"project", other}});
       },
       listByAgent},
      {"open_project then manage_project current",
       [&] {
         tool("open_project", {{"project", other}});
       },
       currentByAgent},
  };
  for (std::size_t i = 0; i < doors.size(); ++i) {
    const Door& door = doors[i];
    SCOPED_TRACE(door.name);
    door.mark();
    door.refresh();
    ASSERT_NE(page("projects_list")["activeId"], mine) << "the door did not mark another project";

    const std::string track = "door_" + std::to_string(i);
    tool("add_track", {{"id", track}});
    EXPECT_EQ(body(call("get_project_state"))["project_id"], mine);
    currentByAgent();
    EXPECT_EQ(onEditor([&] { return engine.route(); }), route);
    const auto doc = project::openDocumentById(mine);
    ASSERT_TRUE(doc && doc->phase() == project::ProjectPhase::Open);
    const bool landed = onEditor([&] {
      auto* session = doc->timeline();
      return session && timeline::findTrack(session->current(), track) != nullptr;
    });
    EXPECT_TRUE(landed) << track << " is not in the user's timeline";
  }
}

}  // namespace
}  // namespace rk::bridge

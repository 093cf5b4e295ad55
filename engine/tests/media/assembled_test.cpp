// Media, import and library as the program assembles them: the project layer, the tool layer
// (tools run through the project's ToolHost by tool_run) and the library commands of the UI's
// tree on one engine, with the events and progress messages a UI receives.
#include <gtest/gtest.h>
#include <unistd.h>

#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "app/engine.h"
#include "media/hash_copy.h"
#include "media/linked_scope.h"
#include "media_files.h"
#include "projects/assembly.h"
#include "store/data_root.h"
#include "system/host_fs.h"
#include "tools/host/native_context.h"
#include "tools/index/layer.h"
#include "tools/library/commands.h"

namespace rk::tools {
namespace {

namespace fsys = std::filesystem;
using rk::testing::makeAudio;
using rk::testing::makeImage;
using rk::testing::makeVideo;
using rk::testing::readFile;
using rk::testing::writeFile;

class AssembledMediaTest : public ::testing::Test {
 protected:
  AssembledMediaTest() {
    fsys::remove_all(scratch.path / "data");
    ::setenv("XDG_DATA_HOME", (scratch.path / "data").c_str(), 1);
    auto fs = std::make_shared<HostFs>();
    projectLayer = projects::assembleProjectLayer(engine, fs);
    ToolLayerOptions options;
    options.fs = fs;
    // The program's own context, with ffprobe from this system.
    options.build = [this](project::ProjectId id) -> Task<std::shared_ptr<ClientToolContext>> {
      auto task = nativeBuild(id);
      auto ctx = co_await std::move(task);
      ctx->runner = std::make_shared<SidecarCommandRunner>(helpers.dir);
      co_return ctx;
    };
    toolLayer = assembleToolLayer(engine, std::move(options));
    // Kept for the fixture's life: the program's builder finishes work in the background.
    nativeBuild = nativeContextBuilder(toolLayer->services);
    library::registerLibraryCommands(engine, {{}, [this](const std::string& path) {
                                                std::lock_guard lock(mu);
                                                allowed.push_back(path);
                                              }});
    engine.events().subscribe([this](const std::string& name, const Json& payload) {
      std::lock_guard lock(mu);
      if (name == "library_changed") changes.push_back(payload);
      events.push_back(name);
    });
    engine.start();
    media = scratch / "home";
    fsys::create_directories(media);
  }
  ~AssembledMediaTest() override {
    engine.stop();
    media::setLinkedMediaHook({});
  }

  // The command's result; a failed command fails the test with its message.
  Json send(const std::string& name, Json args) {
    auto promise = std::make_shared<std::promise<ipc::CommandResult>>();
    auto reply = promise->get_future();
    ipc::Call call{name, std::move(args), {}, 1};
    call.channel = [this](std::int64_t channel, Json payload) {
      std::lock_guard lock(mu);
      progress.push_back(Json{{"channel", channel}, {"payload", payload}});
    };
    engine.router().dispatch(std::move(call),
                             [promise](ipc::CommandResult r) { promise->set_value(std::move(r)); });
    const auto result = reply.get();
    if (auto* error = std::get_if<ipc::CommandError>(&result)) {
      ADD_FAILURE() << name << ": " << error->message;
      return nullptr;
    }
    return std::get<Json>(result);
  }
  // The command's error message, or "" when it succeeded.
  std::string failure(const std::string& name, Json args) {
    auto promise = std::make_shared<std::promise<ipc::CommandResult>>();
    auto reply = promise->get_future();
    engine.router().dispatch(ipc::Call{name, std::move(args), {}, 1},
                             [promise](ipc::CommandResult r) { promise->set_value(std::move(r)); });
    const auto result = reply.get();
    const auto* error = std::get_if<ipc::CommandError>(&result);
    return error ? error->message : "";
  }
  Json tool(const std::string& id, const std::string& name, Json args) {
    return send("tool_run", Json{{"projectId", id}, {"name", name}, {"args", std::move(args)}});
  }
  std::string newProject() { return textOf(send("project_create", {{"name", "Clips"}}), "id"); }
  // Where the route went: the project's open or close, as the page asks for it.
  std::string route(const std::string& to) {
    return textOf(send("route_set", {{"route", to}}), "route");
  }
  bool seen(const std::string& event) {
    std::lock_guard lock(mu);
    return std::find(events.begin(), events.end(), event) != events.end();
  }

  rk::testing::ScratchDir scratch;
  rk::testing::SystemHelpers helpers;
  Engine engine{Engine::Options{"0.12.1", 2}};
  std::unique_ptr<projects::ProjectLayer> projectLayer;
  std::unique_ptr<ToolLayer> toolLayer;
  ContextBuilder nativeBuild;
  std::string media;
  std::mutex mu;
  std::vector<std::string> allowed;
  std::vector<Json> changes;
  std::vector<std::string> events;
  std::vector<Json> progress;
};

TEST_F(AssembledMediaTest, MediaToolsRunThroughTheProjectsToolHost) {
  const std::string id = newProject();
  ASSERT_FALSE(id.empty());
  makeVideo(media + "/clip.mp4", 2, true);

  Json r = tool(id, "import_media", {{"source", {{"path", media + "/clip.mp4"}}}});
  ASSERT_EQ(r["ok"], true) << r.dump();
  const std::string ref = textOf(r, "media_ref");
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(allowed, std::vector<std::string>{media + "/clip.mp4"});
    ASSERT_FALSE(changes.empty());
    EXPECT_EQ(changes.back(), Json({{"projectId", id}}));
  }

  r = tool(id, "probe_media", {{"media_ref", ref}});
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["has_audio"], true);
  EXPECT_EQ(r["video"]["width"], 160);
  EXPECT_FALSE(r.contains("path"));
  EXPECT_EQ(tool(id, "probe_media", {{"media_ref", media + "/clip.mp4"}})["error"],
            "media not found: " + media +
                "/clip.mp4. Pass a library asset id or filename (not a system path).");

  r = tool(id, "library_op", {{"action", "list"}});
  ASSERT_EQ(r["clips"].size(), 1u);
  EXPECT_EQ(r["clips"][0]["offline"], false);
  EXPECT_EQ(tool(id, "library_op", {{"action", "delete"}, {"id", ref}})["unlinked_external"], true);
  EXPECT_TRUE(fsys::exists(media + "/clip.mp4"));
}

TEST_F(AssembledMediaTest, TheLibraryTreesCommands) {
  const std::string id = newProject();
  // Past one 8 MiB progress step, so the copy reports on the call's channel: real sound, since
  // an import looks at what a file holds.
  makeAudio(media + "/big.wav", 110);
  const std::string big = readFile(media + "/big.wav");
  ASSERT_GT(big.size(), 8u * 1024 * 1024);
  makeAudio(media + "/voice.wav", 1);

  Json r = send(
      "library_import_paths",
      {{"projectId", id}, {"paths", {media + "/big.wav"}}, {"mode", "copy"}, {"onProgress", 7}});
  ASSERT_EQ(r["imported"].size(), 1u) << r.dump();
  const std::string bigId = textOf(r["imported"][0], "id");
  EXPECT_EQ(bigId, "media_" + media::sha256Hex(big).substr(0, 12));
  {
    std::lock_guard lock(mu);
    ASSERT_EQ(progress.size(), 1u);
    EXPECT_EQ(progress[0]["channel"], 7);
    EXPECT_EQ(progress[0]["payload"]["path"], media + "/big.wav");
    EXPECT_EQ(progress[0]["payload"]["total"], big.size());
  }

  r = send("library_import_paths",
           {{"projectId", id}, {"paths", {media + "/voice.wav", media + "/nope.txt"}}});
  EXPECT_EQ(r["imported"].size(), 1u);
  EXPECT_EQ(r["notice"].get<std::string>().rfind("Couldn't import nope.txt: ", 0), 0u);
  const std::string voiceId = textOf(r["imported"][0], "id");

  // Bytes in chunks, as a paste arrives.
  const std::string begun = textOf(
      send("library_import_bytes_begin", {{"projectId", id}, {"name", "note.srt"}}), "uploadId");
  send("library_import_bytes_chunk",
       {{"uploadId", begun}, {"data", "MQowMDowMDowMCwwMDAgLS0+IDAw"}});
  send("library_import_bytes_chunk", {{"uploadId", begun}, {"data", "OjAwOjAxLDAwMApIaQo="}});
  r = send("library_import_bytes_end", {{"uploadId", begun}});
  EXPECT_EQ(r["name"], "note.srt");
  EXPECT_EQ(readFile(textOf(r, "path")), "1\n00:00:00,000 --> 00:00:01,000\nHi\n");

  r = send("library_list", {{"projectId", id}});
  EXPECT_EQ(r["clips"].size(), 3u);
  ASSERT_EQ(r["files"].size(), 3u);  // two copies in library/ and the linked voice
  bool voiceListed = false;
  for (const auto& node : r["files"]) voiceListed = voiceListed || node["path"] == voiceId;
  EXPECT_TRUE(voiceListed);

  // The linked file moves: offline, then relinked, then copied in.
  fsys::create_directories(media + "/moved");
  fsys::rename(media + "/voice.wav", media + "/moved/voice.wav");
  r = send("library_relink",
           {{"projectId", id}, {"id", voiceId}, {"path", media + "/moved/voice.wav"}});
  EXPECT_EQ(r, Json({{"relinked", {voiceId}}, {"remaining", 0}}));
  r = send("library_copy_into_project", {{"projectId", id}, {"id", voiceId}});
  EXPECT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["path"], "library/" + voiceId + ".wav");
  std::lock_guard lock(mu);
  EXPECT_GE(changes.size(), 5u);
}

// The doors never make a project: an id nobody created is refused and leaves no folder.
TEST_F(AssembledMediaTest, TheDoorsRefuseAProjectThatDoesNotExist) {
  makeAudio(media + "/voice.wav", 1);
  EXPECT_EQ(failure("library_import_bytes_begin", {{"projectId", "ghost_one"}, {"name", "a.wav"}}),
            "no project with id ghost_one");
  EXPECT_EQ(failure("library_import_paths",
                    {{"projectId", "ghost_two"}, {"paths", {media + "/voice.wav"}}}),
            "no project with id ghost_two");
  EXPECT_FALSE(fsys::exists(safeProjectDir("ghost_one")));
  EXPECT_FALSE(fsys::exists(safeProjectDir("ghost_two")));
}

// A project folder moved away while open: no door of the agent or the page brings it back (each
// answers that the folder is gone, or that there is no such project), and the close then asks
// instead of reporting success; once the folder is back, Retry saves the edit into it.
TEST_F(AssembledMediaTest, NoImportBringsBackAFolderMovedAway) {
  const Json created = send("project_create", {{"name", "Moved"}});
  const std::string id = textOf(created, "id");
  const std::string dir = textOf(created, "path");
  makeAudio(media + "/voice.wav", 1);
  makeImage(media + "/red.png");
  makeVideo(media + "/shot.mp4", 1, false);
  ASSERT_EQ(route("/p/" + id), "/p/" + id);
  const std::string voice =
      textOf(tool(id, "import_media", {{"source", {{"path", media + "/voice.wav"}}}}), "media_ref");
  ASSERT_FALSE(voice.empty());
  const std::string shot =
      textOf(tool(id, "import_media", {{"source", {{"path", media + "/shot.mp4"}}}}), "media_ref");
  ASSERT_FALSE(shot.empty());
  const Json placed =
      tool(id, "add_clips", {{"entries", {{{"media_ref", shot}, {"timeline_in", 0}}}}});
  ASSERT_EQ(placed["ok"], true) << placed.dump();
  const std::string clip = textOf(placed.value("created", Json::array()).at(0), "clip_id");
  ASSERT_FALSE(clip.empty());

  // The timeline is in memory before the folder goes.
  ASSERT_EQ(tool(id, "add_track", {{"kind", "video"}, {"id", "v_before"}})["ok"], true);
  fsys::rename(dir, dir + ".away");
  const Json edit = tool(id, "add_track", {{"kind", "video"}, {"id", "v_moved"}});
  ASSERT_EQ(edit["ok"], true) << edit.dump();
  const std::string gone =
      "the project folder \"" + fsys::path(dir).filename().string() + "\" no longer exists";
  const std::string png1x1 =
      "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+"
      "M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";
  struct Door {
    const char* name;
    std::function<std::string()> answer;  // the refusal the door gave
  } doors[] = {
      {"import_media by bytes",
       [&] {
         return textOf(
             tool(id, "import_media", {{"source", {{"bytes", png1x1}}}, {"name", "blue.png"}}),
             "error");
       }},
      {"import_media by a refused address",
       [&] {
         return textOf(
             tool(id, "import_media", {{"source", {{"url", "https://127.0.0.1:9/x.png"}}}}),
             "error");
       }},
      {"import_media by path",
       [&] {
         return textOf(tool(id, "import_media", {{"source", {{"path", media + "/red.png"}}}}),
                       "error");
       }},
      {"the page's copy",
       [&] {
         return failure("library_import_paths",
                        {{"projectId", id}, {"paths", {media + "/red.png"}}, {"mode", "copy"}});
       }},
      {"the page's upload",
       [&] {
         return failure("library_import_bytes_begin", {{"projectId", id}, {"name", "a.png"}});
       }},
      {"copying linked media in",
       [&] {
         return failure("library_copy_into_project", {{"projectId", id}, {"id", voice}});
       }},
      // The viewing tools' renders go into the project's cache.
      {"inspect_color of a clip",
       [&] {
         return textOf(tool(id, "inspect_color", {{"clip_id", clip}}), "error");
       }},
      {"inspect_timeline",
       [&] {
         return textOf(tool(id, "inspect_timeline", {{"start_frame", 0}}), "error");
       }},
  };
  for (const auto& door : doors) {
    SCOPED_TRACE(door.name);
    const std::string answer = door.answer();
    EXPECT_TRUE(answer.find(gone) != std::string::npos || answer == "no project with id " + id ||
                answer == "unknown media " + voice)
        << answer;
    EXPECT_FALSE(fsys::exists(dir));
  }

  EXPECT_EQ(route("/"), "/p/" + id);
  EXPECT_TRUE(seen("project_close_failed"));
  EXPECT_FALSE(fsys::exists(dir));
  fsys::rename(dir + ".away", dir);
  EXPECT_EQ(send("project_close_retry", {{"projectId", id}}), (Json{{"ok", true}, {"route", "/"}}));
  EXPECT_NE(readFile(dir + "/internals/timeline.json").find("v_moved"), std::string::npos);
}

// Every open gets its background indexing, however quickly it follows the last close and even
// when the project's tools ran before it was opened: each open makes the poster of its placed
// video.
TEST_F(AssembledMediaTest, EveryOpenAndReopenIndexesItsMedia) {
  std::map<std::string, std::string> dirs;
  for (const char* name : {"One", "Two"}) {
    const Json created = send("project_create", {{"name", name}});
    const std::string id = textOf(created, "id");
    dirs[id] = textOf(created, "path");
    makeVideo(media + "/" + id + ".mp4", 1, false);
    // Tool runs before the open build the project's tool host first.
    const Json imported =
        tool(id, "import_media", {{"source", {{"path", media + "/" + id + ".mp4"}}}});
    ASSERT_EQ(imported["ok"], true) << imported.dump();
    ASSERT_EQ(route("/p/" + id), "/p/" + id);
    const Json placed =
        tool(id, "add_clips",
             {{"entries", {{{"media_ref", textOf(imported, "media_ref")}, {"timeline_in", 0}}}}});
    ASSERT_EQ(placed["ok"], true) << placed.dump();
    ASSERT_EQ(route("/"), "/");
  }
  const std::string a = dirs.begin()->first;
  const std::string b = std::next(dirs.begin())->first;
  const auto posters = [&](const std::string& id) {
    std::error_code ec;
    const fsys::path folder = dirs[id] + "/internals/cache/posters";
    return fsys::exists(folder, ec) && !fsys::is_empty(folder, ec);
  };
  // Switches between the two, then closes and at once reopens the same one.
  const std::vector<std::string> opens = {a, b, a, b, "/", a, "/", a, "/", b};
  std::string open;
  for (std::size_t i = 0; i < opens.size(); ++i) {
    const std::string& next = opens[i];
    SCOPED_TRACE("step " + std::to_string(i) + ": " + next);
    if (next == "/") {
      ASSERT_EQ(route("/"), "/");
      open.clear();
      continue;
    }
    // Its posters of the last open go while it is closed, so only this open can make them.
    if (!open.empty()) ASSERT_EQ(route("/"), "/");
    fsys::remove_all(dirs[next] + "/internals/cache/posters");
    ASSERT_EQ(route("/p/" + next), "/p/" + next);
    open = next;
    bool made = false;
    for (int wait = 0; wait < 600 && !made; ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      made = posters(next);
    }
    EXPECT_TRUE(made) << "no poster for " << next;
  }
}

// A project.json that cannot be used (not JSON, empty, or JSON that is not a record) is renewed
// by whichever door reads it first, so the project opens afterwards, and every time after.
TEST_F(AssembledMediaTest, EveryDoorRenewsABrokenSettingsFile) {
  struct Door {
    const char* name;
    std::function<void(const std::string& id)> run;
  } doors[] = {
      {"open",
       [&](const std::string& id) {
         route("/p/" + id);
         route("/");
       }},
      {"the page's Duplicate",
       [&](const std::string& id) {
         send("project_duplicate", {{"id", id}});
       }},
      {"the page's rename",
       [&](const std::string& id) {
         send("project_rename", {{"id", id}, {"name", "Renamed"}});
       }},
      {"duplicate_project",
       [&](const std::string& id) {
         EXPECT_EQ(tool(id, "duplicate_project", {{"project", id}})["ok"], true);
       }},
      {"get_project_state",
       [&](const std::string& id) {
         EXPECT_EQ(tool(id, "get_project_state", Json::object())["ok"], true);
       }},
  };
  for (const std::string shape : {"{\"id\": \"x\", \"name\": broken", "", "[]"}) {
    for (const auto& door : doors) {
      SCOPED_TRACE(std::string(door.name) + " on '" + shape + "'");
      const Json created = send("project_create", {{"name", "Settings"}});
      const std::string id = textOf(created, "id");
      const std::string settings = textOf(created, "path") + "/internals/project.json";
      writeFile(settings, shape);
      door.run(id);
      for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(route("/p/" + id), "/p/" + id);
        ASSERT_EQ(route("/"), "/");
      }
      EXPECT_TRUE(Json::parse(readFile(settings)).is_object());
    }
  }
}

// Upload spools nothing will finish go when their project opens (an earlier run's) and when it
// closes (an upload abandoned in the closed session); one still being written stays.
TEST_F(AssembledMediaTest, StaleUploadSpoolsGoAtOpenAndClose) {
  const Json created = send("project_create", {{"name", "Spools"}});
  const std::string id = textOf(created, "id");
  const std::string library = textOf(created, "path") + "/library";
  const auto spools = [&] {
    std::vector<std::string> names;
    for (const auto& e : fsys::directory_iterator(library)) {
      const std::string name = e.path().filename().string();
      if (name.starts_with(".incoming-")) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  };
  fsys::create_directories(library);
  writeFile(library + "/.incoming-0ld-run", "left by a crash");
  ASSERT_EQ(route("/p/" + id), "/p/" + id);
  EXPECT_TRUE(spools().empty());

  send("library_import_bytes_begin", {{"projectId", id}, {"name", "a.png"}});
  EXPECT_EQ(spools().size(), 1u);
  ASSERT_EQ(route("/"), "/");  // abandoned in the session that closed
  EXPECT_TRUE(spools().empty());

  // Begun while the project is closed: still being written across its open.
  send("library_import_bytes_begin", {{"projectId", id}, {"name", "b.png"}});
  const auto writing = spools();
  ASSERT_EQ(writing.size(), 1u);
  ASSERT_EQ(route("/p/" + id), "/p/" + id);
  EXPECT_EQ(spools(), writing);
  ASSERT_EQ(route("/"), "/");
  EXPECT_TRUE(spools().empty());
}

}  // namespace
}  // namespace rk::tools

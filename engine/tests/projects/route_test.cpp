// The engine as the UI and the MCP bridge drive it: commands in, events out, no UI.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <tuple>

#include "../media/media_files.h"
#include "app/engine.h"
#include "chat/transcript.h"
#include "chat/transcript_file.h"
#include "edit/engine.h"
#include "lib/local_fs.h"
#include "media/proxy_paths.h"
#include "project/coordinator.h"
#include "project/lock.h"
#include "project/notice.h"
#include "project/open_documents.h"
#include "projects/assembly.h"
#include "projects/commands.h"
#include "projects/editor_status.h"
#include "route_support.h"
#include "store/data_root.h"
#include "timeline/document_json.h"
#include "tools/library/catalog.h"

namespace rk::projects {
namespace {

namespace fsys = std::filesystem;
using test::eventually;

class EngineRouteTest : public ::testing::Test {
 protected:
  EngineRouteTest() {
    dataHome = fsys::temp_directory_path() / ("rk_route_" + std::to_string(::getpid()));
    fsys::remove_all(dataHome);
    fsys::create_directories(dataHome);
    ::setenv("XDG_DATA_HOME", dataHome.c_str(), 1);

    engine.start();
    // The program's own wiring of documents, with a transcript save that can be made to fail.
    auto failSave = this->failSave;
    auto fs = this->fs;
    ProjectsOptions options;
    options.report = [this](const std::string& scope, const std::string& message) {
      std::lock_guard lock(eventsMu);
      reports.push_back(scope + ": " + message);
    };
    layer = assembleProjectLayer(
        engine, fs, options, [failSave, fs](project::ProjectChildren& children) {
          // Written through the store as the chat's session file is.
          children.saveTranscript = [failSave, fs](project::ChildContext ctx) -> Task<bool> {
            if (failSave->load()) co_return false;
            const std::string dir = ctx.document->projectDir();
            co_return ProjectStoreAccess(dir, fs).writeProjectText(
                dir + "/internals/transcript.json", "{}");
          };
        });
    documents = layer->documents;
    area = layer->area;
    engine.events().subscribe([this](const std::string& name, const Json& payload) {
      std::lock_guard lock(eventsMu);
      events.emplace_back(name, payload);
    });
  }
  ~EngineRouteTest() override {
    engine.stop();
    project::setOpenDocumentResolver({});
    fsys::remove_all(dataHome);
    fsys::remove_all(trashDir);
  }

  // Dispatches like a UI session and waits for the reply; an error reply throws its message.
  Json call(const std::string& name, Json args = Json::object()) {
    auto promise = std::make_shared<std::promise<ipc::CommandResult>>();
    auto reply = promise->get_future();
    engine.router().dispatch(ipc::Call{name, std::move(args), {}, 1},
                             [promise](ipc::CommandResult r) { promise->set_value(std::move(r)); });
    EXPECT_EQ(reply.wait_for(std::chrono::seconds(30)), std::future_status::ready) << name;
    auto result = reply.get();
    if (auto* error = std::get_if<ipc::CommandError>(&result))
      throw std::runtime_error(error->message);
    return std::get<Json>(result);
  }
  std::string errorOf(const std::string& name, Json args) {
    try {
      call(name, std::move(args));
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }
  // Dispatches like a UI session without waiting for the reply.
  std::shared_future<ipc::CommandResult> dispatch(const std::string& name, Json args) {
    auto promise = std::make_shared<std::promise<ipc::CommandResult>>();
    std::shared_future<ipc::CommandResult> reply = promise->get_future().share();
    engine.router().dispatch(ipc::Call{name, std::move(args), {}, 1},
                             [promise](ipc::CommandResult r) { promise->set_value(std::move(r)); });
    return reply;
  }
  RouteStanding standing() {
    return callOnEditor(engine.editor(), [this] { return area->route->standing(); }).get();
  }
  // The route names the project (none: the list), only its document is open, at its folder, and
  // among the given folders only that one carries this instance's lock (eventually: the claim
  // follows the open).
  void expectHeldOnlyBy(const std::optional<std::string>& id, const std::string& dir,
                        const std::vector<std::string>& dirs) {
    const test::Held held = test::heldNow(engine, *documents);
    EXPECT_EQ(held.route, id ? "/p/" + *id : "/");
    EXPECT_EQ(held.documents,
              id ? std::vector<std::string>{*id + " at " + dir} : std::vector<std::string>{});
    for (const auto& folder : dirs) {
      const bool mine = id && folder == dir;
      EXPECT_TRUE(eventually([&] { return test::lockedHere(engine, folder) == mine; }))
          << folder << (mine ? " holds no lock" : " still holds a lock");
    }
  }
  std::vector<std::pair<std::string, Json>> takeEvents() {
    std::lock_guard lock(eventsMu);
    return std::exchange(events, {});
  }
  bool isOpen(const std::string& id) {
    return callOnEditor(engine.editor(), [id] { return project::openDocumentById(id) != nullptr; })
        .get();
  }
  // One edit through the timeline engine: a new empty video track.
  Json addTrack(const std::string& dir, const std::string& trackId) {
    auto promise = std::make_shared<std::promise<Json>>();
    auto done = promise->get_future();
    auto fs = this->fs;
    postToEditor(engine.editor(), [fs, dir, trackId, promise] {
      auto f = edit::applyOp(ProjectStoreAccess(dir, fs), "test.add_track",
                             [trackId](timeline::Timeline& t) -> std::optional<Json> {
                               timeline::Track track;
                               track.id = trackId;
                               track.kind = "video";
                               t.tracks.push_back(track);
                               return std::nullopt;
                             });
      f.onSettled([f, promise] {
        try {
          promise->set_value(f.get());
        } catch (...) {
          promise->set_exception(std::current_exception());
        }
      });
    });
    return done.get();
  }
  bool reported(const std::string& line) {
    std::lock_guard lock(eventsMu);
    return std::find(reports.begin(), reports.end(), line) != reports.end();
  }
  static int countEvents(const std::vector<std::pair<std::string, Json>>& seen,
                         const std::string& name, const Json& payload) {
    return static_cast<int>(std::count_if(seen.begin(), seen.end(), [&](const auto& e) {
      return e.first == name && e.second == payload;
    }));
  }
  static bool hasEvent(const std::vector<std::pair<std::string, Json>>& seen,
                       const std::string& name, const Json& payload) {
    return countEvents(seen, name, payload) > 0;
  }
  static Json lockOnDisk(const std::string& dir) {
    std::ifstream in(dir + "/internals/.lock");
    return Json::parse(in, nullptr, false);
  }
  std::string ourInstance() {
    return callOnEditor(engine.editor(), [] { return project::lockInstanceId(); }).get();
  }
  Json timelineOnDisk(const std::string& dir) {
    std::ifstream in(dir + "/internals/timeline.json");
    return Json::parse(in);
  }

  fsys::path dataHome;
  Engine engine{Engine::Options{"0.12.1", 2}};
  std::unique_ptr<ProjectLayer> layer;
  fsys::path trashDir =
      fsys::temp_directory_path() / ("rk_route_trash_" + std::to_string(::getpid()));
  std::shared_ptr<test::GatedFs> gate = std::make_shared<test::GatedFs>(trashDir);
  std::shared_ptr<FsLike> fs = gate;
  std::shared_ptr<std::atomic<bool>> failSave = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<project::ProjectDocumentRegistry> documents;
  std::shared_ptr<ProjectsArea> area;
  std::mutex eventsMu;
  std::vector<std::pair<std::string, Json>> events;
  std::vector<std::string> reports;
};

TEST_F(EngineRouteTest, OpenEditAndLeaveAProjectThroughTheRoute) {
  const Json other = call("project_create", {{"name", "Older"}});
  const Json created = call("project_create", {{"name", "Route test"}, {"aspect", "16:9"}});
  const std::string id = created["id"];
  const std::string dir = created["path"];
  EXPECT_EQ(dir, dataHome.string() + "/ReelKite/projects/" + id);
  // Make the other project the most recent one, so only opening moves ours to the top.
  call("route_set", {{"route", "/p/" + other["id"].get<std::string>()}});
  call("route_set", {{"route", "/"}});
  EXPECT_EQ(call("projects_list")["projects"][0]["id"], other["id"]);
  takeEvents();

  EXPECT_EQ(call("route_set", {{"route", "/p/" + id}}), (Json{{"route", "/p/" + id}}));
  EXPECT_TRUE(isOpen(id));
  auto seen = takeEvents();
  auto routeEvent = std::find_if(seen.begin(), seen.end(),
                                 [](const auto& e) { return e.first == "route_changed"; });
  ASSERT_NE(routeEvent, seen.end());
  EXPECT_EQ(routeEvent->second, (Json{{"route", "/p/" + id}}));
  EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [&](const auto& e) {
    return e.first == "projects_changed" && e.second["activeId"] == id;
  }));

  const Json receipt = addTrack(dir, "v9");
  EXPECT_NE(receipt.value("ok", true), false) << receipt.dump();

  EXPECT_EQ(call("route_set", {{"route", "/"}}), (Json{{"route", "/"}}));
  EXPECT_FALSE(isOpen(id));
  const Json saved = timelineOnDisk(dir);
  ASSERT_FALSE(saved["tracks"].empty());
  EXPECT_EQ(saved["tracks"].back()["id"], "v9");
  EXPECT_EQ(saved["canvas"]["width"], 1920);

  const Json list = call("projects_list");
  EXPECT_EQ(list["projects"][0]["id"], id);
  EXPECT_EQ(list["activeId"], id);
  EXPECT_EQ(list["projects"].size(), 2u);
}

TEST_F(EngineRouteTest, RefusalsOfTheRoute) {
  // A project that cannot be opened: its settings come from a newer schema.
  const Json created = call("project_create", {{"name", "Newer"}});
  const std::string id = created["id"];
  std::ofstream(created["path"].get<std::string>() + "/internals/project.json")
      << R"({"id":")" << id << R"(","schemaVersion":3})";
  EXPECT_EQ(errorOf("route_set", {{"route", "/p/" + id}}),
            "This project was created by a newer version of ReelKite (project schema v3, this "
            "app supports v1). Update ReelKite to open it.");
  EXPECT_FALSE(isOpen(id));

  // A registered project whose folder is gone.
  const Json gone = call("project_create", {{"name", "Gone"}});
  fsys::remove_all(gone["path"].get<std::string>());
  EXPECT_EQ(errorOf("route_set", {{"route", "/p/" + gone["id"].get<std::string>()}}),
            kCouldNotOpenProject);

  EXPECT_EQ(errorOf("route_set", {{"route", "/p/../x"}}),
            "The route must be / or /p/ followed by a project id.");
  // The project the editor is on is never deleted under it.
  EXPECT_EQ(call("project_delete", {{"id", gone["id"]}})["error"], kSwitchBeforeDeleting);
  EXPECT_EQ(call("project_delete", {{"id", gone["id"]}, {"permanent", true}})["error"],
            kSwitchBeforeDeleting);

  // A timeline the editor cannot show: the open stops before the document claims the folder, so
  // nothing in it is written, locked or swept. One that reads but breaks a rule says which.
  const std::string malformed = "timeline.json is malformed; refusing to overwrite it — ";
  const std::string canvas = R"("units":"frames","canvas":{"width":1280,"height":720,"fps":30},)";
  const std::string twoClips = "{" + canvas +
                               R"("tracks":[{"id":"v1","kind":"video","clips":[)"
                               R"({"id":"A","kind":"text","timeline_in":0,"timeline_out":10},)"
                               R"({"id":"A","kind":"text","timeline_in":20,"timeline_out":30}]}]})";
  const std::string twoTracks =
      "{" + canvas +
      R"("tracks":[{"id":"v1","kind":"video","clips":[]},{"id":"v1","kind":"video","clips":[]}]})";
  const std::vector<std::tuple<std::string, std::string, std::string>> brokenTimelines = {
      {"not JSON", "{\"tracks\": [ {", kCouldNotOpenProject},
      {"not an object", "[]", kCouldNotOpenProject},
      {"not a timeline", R"({"tracks":[{"id":"v1","kind":"video","clips":[{"id":7}]}]})",
       malformed + "timeline.canvas missing or not an object"},
      {"a folder", "", kCouldNotOpenProject},
      {"two clips with one id", twoClips, malformed + "v1.clips[1]: duplicate clip id 'A'"},
      {"two tracks with one id", twoTracks, malformed + "duplicate track id 'v1'"},
  };
  for (const auto& [shape, text, message] : brokenTimelines) {
    SCOPED_TRACE(shape);
    const Json broken = call("project_create", {{"name", shape}});
    const std::string dir = broken["path"];
    const std::string timelineFile = dir + "/internals/timeline.json";
    fsys::remove(timelineFile);
    if (shape == "a folder") {
      fsys::create_directory(timelineFile);
    } else {
      std::ofstream(timelineFile) << text;
    }
    std::ofstream(dir + "/library/media_cccccccccccc.mp4") << "the user's footage";
    EXPECT_EQ(errorOf("route_set", {{"route", "/p/" + broken["id"].get<std::string>()}}), message);
    EXPECT_FALSE(isOpen(broken["id"]));
    EXPECT_EQ(
        callOnEditor(engine.editor(), [&] { return editorStatus(engine, *layer); }).get()["error"],
        message);
    if (shape == "a folder") {
      EXPECT_TRUE(fsys::is_directory(timelineFile));
    } else {
      std::ifstream in(timelineFile);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text);
    }
    EXPECT_TRUE(fsys::exists(dir + "/library/media_cccccccccccc.mp4"));
    EXPECT_FALSE(fsys::exists(dir + "/internals/.lock"));
  }
}

// Opening through the route claims the lock file (warning first about another instance's live
// claim); leaving releases it, sweeps what nothing references and ends the folder's session.
TEST_F(EngineRouteTest, OpeningClaimsTheLockAndLeavingTearsTheProjectDown) {
  const Json created = call("project_create", {{"name", "Locked"}});
  const std::string id = created["id"];
  const std::string dir = created["path"];
  const auto nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  std::ofstream(dir + "/internals/.lock") << Json{{"instance", "other123"}, {"at", nowMs}}.dump();
  std::ofstream(dir + "/library/media_bbbbbbbbbbbb.mp4") << "referenced nowhere";
  const Json warning =
      Json{{"projectId", id},
           {"notices", {{{"kind", "foreign_lock"}, {"message", project::FOREIGN_LOCK_NOTICE}}}}};
  takeEvents();

  call("route_set", {{"route", "/p/" + id}});
  // The claim runs beside the open: the warning first, then this instance's stamp.
  ASSERT_TRUE(eventually([&] { return lockOnDisk(dir).value("instance", "") == ourInstance(); }));
  EXPECT_TRUE(hasEvent(takeEvents(), "project_notices", warning));
  // A page that (re)attaches gets the notices with the rest of the state.
  call("app_attach");
  EXPECT_TRUE(hasEvent(takeEvents(), "project_notices", warning));

  const ProjectStoreAccess openSession =
      callOnEditor(engine.editor(), [&] { return ProjectStoreAccess(dir, fs); }).get();
  call("route_set", {{"route", "/"}});
  EXPECT_FALSE(fsys::exists(dir + "/internals/.lock"));
  EXPECT_FALSE(fsys::exists(dir + "/library/media_bbbbbbbbbbbb.mp4"));
  EXPECT_TRUE(fsys::exists(trashDir / "media_bbbbbbbbbbbb.mp4"));
  EXPECT_TRUE(hasEvent(takeEvents(), "project_notices",
                       Json{{"projectId", id}, {"notices", Json::array()}}));
  // The folder's session has ended: a late write of the closed session is abandoned.
  EXPECT_FALSE(callOnEditor(engine.editor(), [&] { return openSession.sessionLive(); }).get());
}

// What the close-time clean-up keeps: media that only a catalog moved aside as corrupt may have
// named, and the proxies, posters and markers that live media uses, under the names the preview
// writes.
TEST_F(EngineRouteTest, LeavingKeepsMediaAndDerivedFilesThatAreStillInUse) {
  const Json created = call("project_create", {{"name", "Kept"}});
  const std::string id = created["id"];
  const std::string dir = created["path"];
  const std::string red = "library/media_aaaaaaaaaaaa.png";
  const std::string blue = "library/media_bbbbbbbbbbbb.png";
  std::ofstream(dir + "/" + red) << "the only copy of an upload";
  std::ofstream(dir + "/" + blue) << "another upload";
  const std::string catalog = dir + "/internals/library.json";
  std::ofstream(catalog) << Json{
      {"version", 1},
      {"clips",
       {{{"id", "media_aaaaaaaaaaaa"}, {"path", red}},
        {{"id", "media_bbbbbbbbbbbb"},
         {"path", blue}}}}}.dump();
  const std::vector<std::string> live = {media::proxyRel(blue, dir), media::posterRel(blue, dir),
                                         media::webOkRel(blue, dir),
                                         media::imageProxyRel(blue, dir)};
  const std::string stale = media::proxyRel("library/media_cccccccccccc.mp4", dir);
  for (const auto& rel : live) {
    fsys::create_directories(fsys::path(dir + "/" + rel).parent_path());
    std::ofstream(dir + "/" + rel) << "derived";
  }
  std::ofstream(dir + "/" + stale) << "derived from media no longer in the catalog";

  // A close with every file readable keeps what the catalog's media uses.
  call("route_set", {{"route", "/p/" + id}});
  call("route_set", {{"route", "/"}});
  for (const auto& rel : live) EXPECT_TRUE(fsys::exists(dir + "/" + rel)) << rel;
  EXPECT_FALSE(fsys::exists(dir + "/" + stale));

  // The catalog breaks; a read-only bundle moves it aside, and a fresh one names only blue.
  const std::vector<std::pair<std::string, std::string>> corrupt = {
      {"truncated", R"({"version":1,"clips":[{"id":"media_aaaaaaaaaaaa","path":")" + red},
      {"empty", ""},
      {"binary", std::string("\0\x01media_aaaaaaaaaaaa", 20)},
  };
  for (const auto& [shape, text] : corrupt) {
    SCOPED_TRACE(shape);
    for (const auto& entry : fsys::directory_iterator(dir + "/internals")) {
      if (entry.path().filename().string().find(".corrupt-") != std::string::npos) {
        fsys::remove(entry.path());
      }
    }
    std::ofstream(catalog, std::ios::binary) << text;
    call("route_set", {{"route", "/p/" + id}});
    call("project_pack_bundle", {{"id", id}, {"path", (dataHome / "k.reelkite.zip").string()}});
    EXPECT_FALSE(fsys::exists(catalog));
    std::ofstream(catalog)
        << Json{{"version", 1}, {"clips", {{{"id", "media_bbbbbbbbbbbb"}, {"path", blue}}}}}.dump();
    // The session that could not read its catalog removes nothing.
    call("route_set", {{"route", "/"}});
    EXPECT_TRUE(fsys::exists(dir + "/" + red));
    // Nor does a later one: the lost catalog may have named red, whether its bytes say so or not.
    call("route_set", {{"route", "/p/" + id}});
    call("route_set", {{"route", "/"}});
    EXPECT_TRUE(fsys::exists(dir + "/" + red));
    EXPECT_TRUE(fsys::exists(dir + "/" + blue));
  }
}

// A project folder moved away while open: no writer brings it back, and the close asks instead of
// reporting success; once the folder is back, Retry saves the edit.
TEST_F(EngineRouteTest, AFolderMovedAwayIsNeverRecreatedAndItsCloseAsks) {
  const Json created = call("project_create", {{"name", "Moved"}});
  const std::string id = created["id"];
  const std::string dir = created["path"];
  call("route_set", {{"route", "/p/" + id}});
  addTrack(dir, "v5");
  fsys::rename(dir, dir + ".away");
  addTrack(dir, "v6");
  // The chat's session file, the job ledger and the library write through the store like this.
  EXPECT_ANY_THROW(
      ProjectStoreAccess(dir, fs).writeProjectText(dir + "/internals/transcript.json", "{}"));
  EXPECT_FALSE(fsys::exists(dir));
  takeEvents();

  EXPECT_EQ(call("route_set", {{"route", "/"}}), (Json{{"route", "/p/" + id}}));
  const auto seen = takeEvents();
  EXPECT_TRUE(std::any_of(seen.begin(), seen.end(),
                          [](const auto& e) { return e.first == "project_close_failed"; }));
  EXPECT_FALSE(fsys::exists(dir));

  fsys::rename(dir + ".away", dir);
  EXPECT_EQ(call("project_close_retry", {{"projectId", id}}), (Json{{"ok", true}, {"route", "/"}}));
  EXPECT_EQ(timelineOnDisk(dir)["tracks"].back()["id"], "v6");
}

// A project.json that cannot be read is moved aside and replaced by a fresh record: the project
// opens, now and every later time.
TEST_F(EngineRouteTest, AProjectWithABrokenSettingsFileStillOpens) {
  for (const std::string text : {"{\"id\": \"x\", \"name\": broken", "", "[]"}) {
    SCOPED_TRACE(text);
    const Json created = call("project_create", {{"name", "Settings"}});
    const std::string id = created["id"];
    const std::string dir = created["path"];
    std::ofstream(dir + "/internals/project.json") << text;
    for (int round = 0; round < 2; ++round) {
      EXPECT_EQ(call("route_set", {{"route", "/p/" + id}}), (Json{{"route", "/p/" + id}}));
      EXPECT_TRUE(isOpen(id));
      call("route_set", {{"route", "/"}});
    }
    EXPECT_TRUE(fsys::exists(dir + "/internals/project.json"));
  }
}

// Every stored document, in every shape it cannot be read as, through each door that reads it
// first, then opened and closed three times: the bytes are kept (in place, or beside it byte for
// byte), nothing goes to the trash, and the project opens, except with a timeline that cannot be
// read, which is never replaced by a default: that open is refused and the file left as it is.
// Owned media that a damaged catalog may have named stays, whether its bytes still name it or not.
TEST_F(EngineRouteTest, EveryStoredDocumentOfTheWrongShapeIsKeptThroughEveryDoor) {
  const std::string media = "media_aaaaaaaaaaaa";
  using Run = std::function<void(const std::string& id, const std::string& dir)>;
  auto open = [this](const std::string& id) {
    return errorOf("route_set", {{"route", "/p/" + id}});
  };
  auto leave = [this] { call("route_set", {{"route", "/"}}); };
  const std::map<std::string, Run> doors = {
      {"open",
       [&](const std::string& id, const std::string&) {
         open(id);
         leave();
       }},
      {"bundle",
       [&](const std::string& id, const std::string&) {
         call("project_pack_bundle",
              {{"id", id}, {"path", (dataHome / "b.reelkite.zip").string()}});
       }},
      {"rename",
       [&](const std::string& id, const std::string&) {
         call("project_rename", {{"id", id}, {"name", "Renamed"}});
       }},
      {"settings",
       [&](const std::string& id, const std::string&) {
         call("project_update_settings", {{"projectId", id}, {"patch", {{"fps", 25}}}});
       }},
      {"duplicate",
       [&](const std::string& id, const std::string&) {
         call("project_duplicate", {{"id", id}});
       }},
      {"list", [&](const std::string&, const std::string&) { call("projects_list"); }},
      // What every writer of the catalog does: read, add a row, write.
      {"import",
       [&](const std::string&, const std::string& dir) {
         ProjectStoreAccess store(dir, fs);
         Json catalog = library::readCatalog(store);
         catalog["clips"].push_back(
             Json{{"id", "media_cccccccccccc"}, {"path", "library/media_cccccccccccc.png"}});
         ASSERT_TRUE(library::writeCatalog(store, catalog));
       }},
      // The chat's load and its next save.
      {"chat",
       [&](const std::string&, const std::string& dir) {
         ProjectStoreAccess store(dir, fs);
         chat::ClientSession session = chat::loadSession(store);
         auto turns = chat::mapRequests(session.requests);
         chat::Turn t;
         t.id = "new";
         t.userText = "next";
         turns.push_back(t);
         session.requests = chat::buildRequests(turns);
         ASSERT_TRUE(chat::persistSession(store, session));
       }},
  };
  struct File {
    std::string rel;  // under the project folder, or "../../projects.json"
    std::vector<std::string> doors;
    std::vector<std::string> members;  // shapes with members of the wrong type
  };
  const std::vector<File> files = {
      {"internals/project.json",
       {"open", "bundle", "rename", "settings", "duplicate"},
       {R"({"name":7,"settings":[],"note":"media_aaaaaaaaaaaa"})",
        R"({"name":"N","settings":{"canvas":"media_aaaaaaaaaaaa"}})"}},
      {"internals/library.json",
       {"open", "bundle", "import"},
       {R"({"version":1,"clips":{"a":{"id":"media_aaaaaaaaaaaa","path":"library/media_aaaaaaaaaaaa.png"}}})",
        R"({"clips":[{"id":"media_aaaaaaaaaaaa","path":"library/media_aaaaaaaaaaaa.png"}],"folders":{"x":1}})",
        "null", R"({"clips":{}})", std::string("\0\x01media_aaaaaaaaaaaa", 20)}},
      {"internals/timeline.json",
       {"open", "bundle"},
       {R"({"tracks":{"v1":{"clips":[{"media_ref":"media_aaaaaaaaaaaa"}]}}})"}},
      // This engine's stand-in for the chat writes "{}" at every close; the chat's own reader is
      // the door.
      {"internals/transcript.json",
       {"chat"},
       {R"({"requests":[{"id":"r","message":"precious media_aaaaaaaaaaaa"}]})",
        R"({"requests":{"r":{"message":{"text":"media_aaaaaaaaaaaa"}}}})"}},
      {"projects.json", {"list", "open"}, {R"({"projects":{"x":"media_aaaaaaaaaaaa"}})"}},
  };
  const std::vector<std::string> common = {R"({"x":"media_aaaaaaaaaaaa",)", "",
                                           R"(["media_aaaaaaaaaaaa"])"};
  auto readAll = [](const fsys::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  for (const auto& file : files) {
    std::vector<std::string> shapes = common;
    shapes.insert(shapes.end(), file.members.begin(), file.members.end());
    for (const auto& door : file.doors) {
      for (const auto& text : shapes) {
        SCOPED_TRACE(file.rel + " via " + door + ": " + text);
        const Json created = call("project_create", {{"name", "Shapes"}});
        const std::string id = created["id"];
        const std::string dir = created["path"];
        const bool registryFile = file.rel == "projects.json";
        const fsys::path path =
            registryFile ? fsys::path(registryPath()) : fsys::path(dir) / file.rel;
        // Owned media that only the broken bytes name, where the sweep reads that file.
        const bool named = !registryFile && file.rel != "internals/project.json" &&
                           text.find(media) != std::string::npos;
        if (named) std::ofstream(dir + "/library/" + media + ".png") << "the only copy";
        // Owned media no file names: a catalog damaged past its rows may have named it all the
        // same (one whose rows are whole, its folders aside, names all it named).
        const std::string unnamed = dir + "/library/media_bbbbbbbbbbbb.png";
        const bool catalog = file.rel == "internals/library.json" &&
                             text.find(R"("folders":{)") == std::string::npos;
        if (catalog) std::ofstream(unnamed) << "another only copy";
        std::ofstream(path, std::ios::binary) << text;

        try {
          doors.at(door)(id, dir);
        } catch (const std::exception&) {
          // A door may refuse (a timeline it cannot read); what matters is what it left.
        }
        const bool timeline = file.rel == "internals/timeline.json";
        for (int round = 0; round < 3; ++round) {
          const std::string refusal = open(id);
          EXPECT_EQ(isOpen(id), !timeline) << refusal;
          leave();
        }
        // Nothing went to the trash, and the bytes are where they were or kept beside them.
        EXPECT_FALSE(fsys::exists(trashDir) && !fsys::is_empty(trashDir));
        if (named) EXPECT_TRUE(fsys::exists(dir + "/library/" + media + ".png"));
        if (catalog) EXPECT_TRUE(fsys::exists(unnamed));
        bool kept = fsys::exists(path) && readAll(path) == text;
        for (const auto& e : fsys::directory_iterator(path.parent_path())) {
          const std::string name = e.path().filename().string();
          if (name.rfind(path.filename().string() + ".corrupt-", 0) == 0) {
            kept = kept || readAll(e.path()) == text;
          }
        }
        EXPECT_TRUE(kept);
        if (timeline) EXPECT_EQ(readAll(path), text);
        if (registryFile) {
          const Json list = call("projects_list")["projects"];
          EXPECT_TRUE(
              std::any_of(list.begin(), list.end(), [&](const Json& e) { return e["id"] == id; }));
        }
        fsys::remove_all(trashDir);
      }
    }
  }
}

// Where the route stands at every step, each step held mid-way where a slow disk would hold it:
// in flight, where the newest navigation goes; at rest, the routed project, or why the editor
// refused to open it. After every step only the routed project holds a document and a lock, and
// a Save As overtaken by a navigation never opens the saved project again.
TEST_F(EngineRouteTest, TheRouteIsAtRestOrInFlightAndOnlyTheRoutedProjectIsHeld) {
  const std::string a = call("project_create", {{"name", "A"}})["id"];
  const std::string b = call("project_create", {{"name", "B"}})["id"];
  const Json newer = call("project_create", {{"name", "Newer"}});
  const std::string n = newer["id"];
  std::ofstream(newer["path"].get<std::string>() + "/internals/project.json")
      << R"({"id":")" << n << R"(","schemaVersion":3})";
  std::map<std::string, std::string> dirOf = {{a, area->registry().projectDir(a)},
                                              {b, area->registry().projectDir(b)}};
  std::vector<std::string> dirs = {dirOf[a], dirOf[b]};
  const auto saveAs = [&](const std::string& id, const std::string& name) {
    const std::string folder = (dataHome / name).string();
    dirOf[id] = folder;
    dirs.push_back(folder);
    return dispatch("project_save_as", {{"id", id}, {"folder", folder}});
  };
  using Op = test::GatedFs::Op;
  const auto projectFile = [&](const std::string& id) {
    return dirOf[id] + "/internals/project.json";
  };

  struct Step {
    std::string name;
    Op op;
    std::function<std::string()> heldPath;
    std::function<void()> start;  // dispatched while the gate is armed
    RouteStanding inFlight;
    // Dispatched while the first is held: a second navigation that overtakes it, itself held at
    // overtakeHeld when that is given.
    std::function<void()> overtake;
    RouteStanding overtaken;
    std::optional<std::string> atRest;  // the routed project afterwards
    std::function<std::string()> overtakeHeld;
  };
  std::vector<std::shared_future<ipc::CommandResult>> replies;
  const auto go = [&](const std::string& route) {
    replies.push_back(dispatch("route_set", {{"route", route}}));
  };
  const RouteStage navigating = RouteStage::Navigating;
  const std::vector<Step> steps = {
      {"open from the list",
       Op::Read,
       [&] { return projectFile(a); },
       [&] { go("/p/" + a); },
       {navigating, a},
       {},
       {},
       a,
       {}},
      {"switch",
       Op::Read,
       [&] { return projectFile(b); },
       [&] { go("/p/" + b); },
       {navigating, b},
       {},
       {},
       b,
       {}},
      {"close",
       Op::Remove,
       [&] { return dirOf[b] + "/internals/.lock"; },
       [&] { go("/"); },
       {RouteStage::Closing},
       {},
       {},
       std::nullopt,
       {}},
      {"switch overtaken by another",
       Op::Read,
       [&] { return projectFile(a); },
       [&] { go("/p/" + a); },
       {navigating, a},
       [&] { go("/p/" + b); },
       {navigating, b},
       b,
       [&] { return projectFile(b); }},
      {"Save As",
       Op::Copy,
       [&] { return projectFile(b); },
       [&] { replies.push_back(saveAs(b, "saved b")); },
       {RouteStage::SavingAs, b},
       {},
       {},
       b,
       {}},
      {"Save As overtaken by a switch",
       Op::Copy,
       [&] { return projectFile(b); },
       [&] { replies.push_back(saveAs(b, "saved b again")); },
       {RouteStage::SavingAs, b},
       [&] { go("/p/" + a); },
       {navigating, a},
       a,
       {}},
      {"Save As overtaken by the same project",
       Op::Copy,
       [&] { return projectFile(a); },
       [&] { replies.push_back(saveAs(a, "saved a")); },
       {RouteStage::SavingAs, a},
       [&] { go("/p/" + a); },
       {navigating, a},
       a,
       {}},
      {"Save As overtaken by a close",
       Op::Copy,
       [&] { return projectFile(a); },
       [&] { replies.push_back(saveAs(a, "saved a again")); },
       {RouteStage::SavingAs, a},
       [&] { go("/"); },
       {RouteStage::Closing},
       std::nullopt,
       {}},
  };
  const auto same = [](const RouteStanding& x, const RouteStanding& y) {
    return x.stage == y.stage && x.project == y.project && x.refusal == y.refusal;
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    ASSERT_TRUE(eventually([&] { return standing().stage == RouteStage::AtRest; }));
    gate->hold(step.op, step.heldPath());
    step.start();
    ASSERT_TRUE(gate->waitHeld()) << "the step never reached its held file";
    EXPECT_TRUE(same(standing(), step.inFlight));
    if (step.overtake) {
      if (step.overtakeHeld) gate->hold(step.op, step.overtakeHeld());
      step.overtake();
      if (step.overtakeHeld) ASSERT_TRUE(gate->waitHeld(2));
      EXPECT_TRUE(eventually([&] { return same(standing(), step.overtaken); }));
    }
    gate->release();
    for (const auto& reply : replies) {
      ASSERT_EQ(reply.wait_for(std::chrono::seconds(30)), std::future_status::ready);
      const auto* error = std::get_if<ipc::CommandError>(&reply.get());
      EXPECT_EQ(error, nullptr) << error->message;
    }
    replies.clear();
    EXPECT_TRUE(eventually([&] { return standing().stage == RouteStage::AtRest; }));
    EXPECT_TRUE(same(standing(), RouteStanding{RouteStage::AtRest, step.atRest}));
    expectHeldOnlyBy(step.atRest, step.atRest ? dirOf[*step.atRest] : "", dirs);
  }
  // Each saved project is listed at its last place, whether or not it opened there again.
  const Json listed = call("projects_list");
  for (const auto& entry : listed["projects"]) {
    if (entry["id"] != n) EXPECT_EQ(entry["path"], dirOf[entry["id"].get<std::string>()]);
  }

  // At rest on a project the editor refused to open, and back to one it opens.
  EXPECT_FALSE(errorOf("route_set", {{"route", "/p/" + n}}).empty());
  const RouteStanding refused = standing();
  EXPECT_EQ(refused.project, n);
  EXPECT_NE(refused.refusal.value_or("").find("newer version"), std::string::npos);
  call("route_set", {{"route", "/p/" + b}});
  EXPECT_TRUE(same(standing(), RouteStanding{RouteStage::AtRest, b}));
  expectHeldOnlyBy(b, dirOf[b], dirs);
  call("route_set", {{"route", "/"}});
}

TEST_F(EngineRouteTest, AFailedCloseIsAnsweredWithRetryDiscardOrCancel) {
  const std::string a = call("project_create", {{"name", "A"}})["id"];
  const std::string b = call("project_create", {{"name", "B"}})["id"];
  const std::string dirA = area->registry().projectDir(a);
  call("route_set", {{"route", "/p/" + a}});
  failSave->store(true);
  takeEvents();
  const Json askA =
      Json{{"projectId", a}, {"message", kCloseFailedMessage}, {"target", b}, {"kind", "failed"}};

  // Leaving A fails its final save: the route returns to A and asks once; B is neither opened
  // nor marked active, and the failure is reported.
  EXPECT_EQ(call("route_set", {{"route", "/p/" + b}}), (Json{{"route", "/p/" + a}}));
  EXPECT_EQ(countEvents(takeEvents(), "project_close_failed", askA), 1);
  EXPECT_FALSE(isOpen(b));
  EXPECT_EQ(call("projects_list")["activeId"], a);
  EXPECT_TRUE(reported("project.close: timeline autosave failed on close for project " + a));
  EXPECT_EQ(errorOf("project_close_retry", {{"projectId", b}}),
            "This project has no failed close to answer.");

  // Retry while the save still fails: the same question again.
  EXPECT_EQ(call("project_close_retry", {{"projectId", a}}),
            (Json{{"ok", false}, {"route", "/p/" + a}}));
  EXPECT_EQ(countEvents(takeEvents(), "project_close_failed", askA), 1);

  // Cancel: back to editing A.
  EXPECT_EQ(call("project_close_cancel", {{"projectId", a}}),
            (Json{{"ok", true}, {"route", "/p/" + a}}));
  EXPECT_NE(addTrack(dirA, "v7").value("ok", true), false);

  // Discard: A closes without its final save and the switch to B goes on.
  call("route_set", {{"route", "/p/" + b}});
  EXPECT_EQ(call("project_close_discard", {{"projectId", a}}),
            (Json{{"ok", true}, {"route", "/p/" + b}}));
  EXPECT_FALSE(isOpen(a));
  EXPECT_TRUE(isOpen(b));

  // Retry once the save works: B closes and the switch back to A goes on.
  call("route_set", {{"route", "/p/" + a}});
  failSave->store(false);
  EXPECT_EQ(call("project_close_retry", {{"projectId", b}}),
            (Json{{"ok", true}, {"route", "/p/" + a}}));
  EXPECT_FALSE(isOpen(b));
  EXPECT_TRUE(isOpen(a));
  call("route_set", {{"route", "/"}});
}

// "Discard changes" at the quit question: the routed project closes with nothing written, and a
// project that is neither routed nor in a failed close has nothing to discard.
TEST_F(EngineRouteTest, DiscardingAnOpenProjectWritesNothing) {
  const std::string a = call("project_create", {{"name", "A"}})["id"];
  const std::string b = call("project_create", {{"name", "B"}})["id"];
  const std::string dirA = area->registry().projectDir(a);
  call("route_set", {{"route", "/p/" + a}});
  EXPECT_EQ(errorOf("project_close_discard", {{"projectId", b}}),
            "This project has no failed close to answer.");
  // A folder where the timeline file belongs: every save fails, so the edit lives only in memory
  // when the user discards it, and any write that slipped through would replace the folder.
  const fsys::path timeline = fsys::path(dirA) / "internals" / "timeline.json";
  fsys::remove(timeline);
  fsys::create_directory(timeline);
  addTrack(dirA, "v8");
  EXPECT_EQ(call("project_close_discard", {{"projectId", a}}),
            (Json{{"ok", true}, {"route", "/"}}));
  EXPECT_FALSE(isOpen(a));
  EXPECT_TRUE(fsys::is_directory(timeline));
  fsys::remove(timeline);
}

TEST_F(EngineRouteTest, SettingsChangeThroughTheCommand) {
  const Json created = call("project_create", {{"name", "Settings"}});
  const std::string id = created["id"];
  const Json settings = call("project_update_settings",
                             {{"projectId", id}, {"patch", {{"width", 1280}, {"fps", 25}}}});
  EXPECT_EQ(settings["canvas"], (Json{{"width", 1280}, {"height", 1920}, {"fps", 25}}));
  std::ifstream in(created["path"].get<std::string>() + "/internals/project.json");
  EXPECT_EQ(Json::parse(in)["settings"], settings);
  EXPECT_EQ(errorOf("project_update_settings", {{"projectId", id}, {"patch", {{"width", -4}}}}),
            "invalid args `patch.width` for command `project_update_settings`: expected a "
            "positive number");
  EXPECT_EQ(errorOf("project_update_settings", {{"projectId", id}}),
            "invalid args `patch` for command `project_update_settings`: expected an object");
}

// A Save As destination that cannot take the copy is refused before the open project is closed,
// so the refusal costs no undo; a copy that fails part-way into an existing empty folder leaves it
// empty, so the same folder takes the next attempt.
TEST_F(EngineRouteTest, SaveAsDestinationsAreJudgedBeforeTheCloseAndLeaveNothingHalfCopied) {
  const Json created = call("project_create", {{"name", "Kept open"}});
  const std::string id = created["id"];
  const std::string dir = created["path"];
  call("route_set", {{"route", "/p/" + id}});
  const auto document = [&] {
    return callOnEditor(engine.editor(), [id] { return project::openDocumentById(id); }).get();
  };
  const auto before = document();
  std::ofstream(dataHome / "a file") << "not a folder";
  fsys::create_directories(dataHome / "full");
  std::ofstream(dataHome / "full" / "notes.txt") << "the user's";
  const std::vector<std::pair<fsys::path, std::string>> refused = {
      {dataHome / "a file" / "q", "the folder \"q\" can't be made (Not a directory)"},
      {"/proc/rk_nowhere/q", "the folder \"q\" can't be made ("},
      {dataHome / "full", "the folder \"full\" is not empty"},
  };
  for (const auto& [folder, message] : refused) {
    SCOPED_TRACE(folder.string());
    const std::string error = errorOf("project_save_as", {{"id", id}, {"folder", folder.string()}});
    EXPECT_EQ(error.rfind(message, 0), 0u) << error;
    EXPECT_EQ(error.find(dataHome.string()), std::string::npos) << error;
    EXPECT_EQ(document(), before) << "closed for a refusal";
  }
  EXPECT_FALSE(fsys::exists(dataHome / "a file" / "q"));

  // A part-way copy: the source holds something that cannot be copied.
  const fsys::path empty = dataHome / "empty";
  fsys::create_directories(empty);
  const std::string pipe = dir + "/library/pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  EXPECT_NE(errorOf("project_save_as", {{"id", id}, {"folder", empty.string()}}), "");
  EXPECT_TRUE(fsys::is_directory(empty));
  EXPECT_TRUE(fsys::is_empty(empty));
  EXPECT_TRUE(isOpen(id));
  fsys::remove(pipe);
  EXPECT_EQ(call("project_save_as", {{"id", id}, {"folder", empty.string()}})["path"],
            empty.string());
  EXPECT_TRUE(isOpen(id));
  call("route_set", {{"route", "/"}});
}

// While a Save As copies a project, a change aimed at the folder it is leaving that has no
// document to go through (a page's import arriving then) is refused as the project closing; once
// the copy has landed and the list names the new folder it is refused in a sentence of its own,
// and a store built before then writes nothing there. The folder left behind stays exactly as the
// Save As copied it, and the same change sent again lands in the new folder. For the project open
// in the editor and for a closed one.
TEST_F(EngineRouteTest, NothingWritesIntoTheFolderASaveAsLeaves) {
  const auto commitAt = [this](const std::string& dir) {
    auto promise = std::make_shared<std::promise<std::string>>();
    auto answer = promise->get_future();
    postToEditor(engine.editor(), [fs = fs, dir, promise] {
      project::CommitFn<bool> commit = [fs, dir](project::DocumentPtr,
                                                 project::MutationContext* ctx) -> Task<bool> {
        ProjectStoreAccess(dir, fs).writeProjectText(dir + "/internals/library.json",
                                                     R"({"version":1,"clips":[],"folders":[]})");
        if (ctx) ctx->markCommitted();
        co_return true;
      };
      try {
        auto f = project::runProjectMutation<bool>(dir, "library.import", commit);
        f.onSettled([f, promise] {
          try {
            f.get();
            promise->set_value("");
          } catch (const std::exception& e) {
            promise->set_value(e.what());
          }
        });
      } catch (const std::exception& e) {
        promise->set_value(e.what());
      }
    });
    return answer.get();
  };
  for (const bool shown : {true, false}) {
    SCOPED_TRACE(shown ? "the open project" : "a closed project");
    const std::string id = call("project_create", {{"name", shown ? "Shown" : "Closed"}})["id"];
    const std::string from = area->registry().projectDir(id);
    const std::string to = (dataHome / (shown ? "saved shown" : "saved closed")).string();
    // The open project's destination spelled with a "." segment and a trailing slash.
    const std::string asTyped = shown ? dataHome.string() + "/./saved shown/" : to;
    if (shown) call("route_set", {{"route", "/p/" + id}});

    gate->hold(test::GatedFs::Op::Copy, from + "/internals/project.json");
    auto saving = dispatch("project_save_as", {{"id", id}, {"folder", asTyped}});
    ASSERT_TRUE(gate->waitHeld());
    EXPECT_EQ(commitAt(from), "cannot library.import: the project is closing");
    const ProjectStoreAccess builtDuringCopy(from, fs);
    gate->release();
    ASSERT_EQ(saving.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    ASSERT_EQ(std::get_if<ipc::CommandError>(&saving.get()), nullptr);

    EXPECT_EQ(followProjectDir(from), to);
    EXPECT_TRUE(isOpen(id) == shown);
    const auto leftBehind = rk::testing::filesWithBytes(from);
    EXPECT_EQ(commitAt(from),
              "cannot library.import: the project was saved to another folder while this ran, so "
              "nothing was written; try again");
    EXPECT_FALSE(builtDuringCopy.writeProjectText(from + "/internals/transcript.json", "{}"));
    EXPECT_EQ(rk::testing::filesWithBytes(from), leftBehind);
    EXPECT_EQ(commitAt(to), "");
    EXPECT_TRUE(fsys::exists(to + "/internals/library.json"));
    if (shown) call("route_set", {{"route", "/"}});
  }
}

TEST_F(EngineRouteTest, BundleAndSaveAsThroughCommands) {
  const Json created = call("project_create", {{"name", "Packed"}});
  const std::string id = created["id"];
  const fsys::path dest = dataHome / "bundles";
  fsys::create_directories(dest);
  const Json packed =
      call("project_pack_bundle", {{"id", id}, {"path", (dest / "Packed.reelkite.zip").string()}});
  EXPECT_EQ(packed["path"], (dest / "Packed.reelkite.zip").string());
  EXPECT_EQ(packed["clips"], 0);

  call("route_set", {{"route", "/p/" + id}});
  const std::string dir = created["path"];
  ASSERT_TRUE(eventually([&] { return fsys::exists(dir + "/internals/.lock"); }));
  // A refused destination costs nothing: the project stays open with its undo history.
  addTrack(dir, "v4");
  const auto document = [&] {
    return callOnEditor(engine.editor(), [id] { return project::openDocumentById(id); }).get();
  };
  const auto before = document();
  // A copy is nobody's open project: the open one's claim is not copied with it.
  const std::string copy = call("project_duplicate", {{"id", id}})["id"];
  EXPECT_TRUE(fsys::exists(area->registry().projectDir(copy) + "/internals/project.json"));
  EXPECT_FALSE(fsys::exists(area->registry().projectDir(copy) + "/internals/.lock"));
  EXPECT_EQ(errorOf("project_save_as", {{"id", id}, {"folder", "relative/place"}}),
            "choose a folder for the project");
  EXPECT_EQ(document(), before);
  // Through a link that dangles into the project: judged where it leads, before the close.
  fsys::create_symlink(dir + "/library/gone", dataHome / "dangling");
  EXPECT_EQ(
      errorOf("project_save_as", {{"id", id}, {"folder", (dataHome / "dangling/q").string()}}),
      "the project can't be copied into its own folder; choose a folder outside \"" + id + "\"");
  EXPECT_EQ(document(), before);
  EXPECT_FALSE(fsys::exists(dir + "/library/gone"));
  fsys::remove(dataHome / "dangling");
  const Json moved =
      call("project_save_as", {{"id", id}, {"folder", (dataHome / "elsewhere").string()}});

  EXPECT_EQ(moved["path"], (dataHome / "elsewhere").string());
  EXPECT_TRUE(isOpen(id));
  EXPECT_TRUE(fsys::exists(dataHome / "elsewhere/internals/timeline.json"));
  // A folder that holds other projects is refused as such.
  EXPECT_EQ(errorOf("project_save_as", {{"id", id}, {"folder", dataHome.string()}}),
            "the folder \"" + dataHome.filename().string() +
                "\" holds the project \"Packed copy\"; "
                "choose a folder outside every project");
  call("route_set", {{"route", "/"}});
}

}  // namespace
}  // namespace rk::projects

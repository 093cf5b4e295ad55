#include "tools/registry/registry.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>

#include "lib/local_fs.h"
#include "project/coordinator.h"
#include "run_loop.h"
#include "store/data_root.h"
#include "store/fake_fs.h"
#include "store/session.h"
#include "store/store.h"
#include "tools/registry/project_ids.h"

namespace rk {
namespace {

const std::string kRoot = "/home/u/.local/share/ReelKite";
const std::string kProjects = kRoot + "/projects";
const std::string kRegistry = kRoot + "/projects.json";

class RegistryTest : public ::testing::Test {
 protected:
  RegistryTest() : fs(std::make_shared<FakeFs>()), registry(kProjects, kRegistry, fs) {}

  Json fileJson(const std::string& path) { return Json::parse(fs->fileText(path)); }
  Json registryJson() { return fileJson(kRegistry); }

  // A project folder with its settings, registered with the given last activation.
  std::string seed(const std::string& id, const std::string& lastOpenedAt,
                   const std::string& path = "") {
    const std::string dir = path.empty() ? kProjects + "/" + id : path;
    fs->putFile(dir + "/internals/project.json",
                Json{{"id", id}, {"name", id}, {"schemaVersion", 1}}.dump(2));
    fs->putFile(dir + "/internals/timeline.json", "{}");
    Json reg =
        fs->hasFile(kRegistry)
            ? registryJson()
            : Json{{"version", 1}, {"activeProjectId", nullptr}, {"projects", Json::array()}};
    Json entry = {{"id", id}, {"name", id}, {"path", dir}};
    if (!lastOpenedAt.empty()) entry["lastOpenedAt"] = lastOpenedAt;
    reg["projects"].push_back(entry);
    fs->putFile(kRegistry, reg.dump(2));
    return dir;
  }

  std::vector<std::string> liveIds() {
    std::vector<std::string> ids;
    for (const auto& e : loop.run(registry.listLive())) ids.push_back(e["id"]);
    return ids;
  }

  testing::RunLoop loop;
  std::shared_ptr<FakeFs> fs;
  ProjectRegistry registry;
};

TEST(ProjectIds, SlugRuleAndSafeIds) {
  const std::regex idShape("^[a-z0-9_]{1,32}_[0-9a-f]{6}$");
  struct Case {
    std::string name, slug;
  } cases[] = {
      {"My Film!", "my_film"},
      {"  --Hello,  World--  ", "hello_world"},
      {"", "project"},
      {"\xe6\x97\xa5\xe6\x9c\xac", "project"},  // a name in another script
      {"con", "con"},                           // the suffix keeps it from being a device name
      {std::string(40, 'a'), std::string(32, 'a')},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(projectSlug(c.name), c.slug) << c.name;
    const std::string id = makeProjectId(c.name);
    EXPECT_TRUE(std::regex_match(id, idShape)) << id;
    EXPECT_EQ(id.substr(0, id.size() - 7), c.slug);
    EXPECT_TRUE(isSafeProjectId(id)) << id;
  }
  EXPECT_EQ(isoTimeFromMs(1'738'324'800'000), "2025-01-31T12:00:00.000Z");
}

TEST_F(RegistryTest, CreateWritesTheFirstFilesAndRegistersNothing) {
  const Json created = loop.run(registry.createProject("My Film!", {1920, 1080, 25}));
  const std::string id = created["id"];
  const std::string dir = created["dir"];
  EXPECT_TRUE(std::regex_match(id, std::regex("^my_film_[0-9a-f]{6}$")));
  EXPECT_EQ(dir, kProjects + "/" + id);
  for (const char* sub : {"library", "internals/chat/tool_calls", "internals/chat/checkpoints",
                          "internals/cache", "internals/styles", "internals/workflows"}) {
    EXPECT_TRUE(fs->hasDir(dir + "/" + sub)) << sub;
  }
  const Json project = fileJson(dir + "/internals/project.json");
  std::vector<std::string> keys;
  for (auto it = project.begin(); it != project.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "schemaVersion", "createdAt",
                                            "modifiedAt", "activeTimeline", "settings"}));
  EXPECT_EQ(project["name"], "My Film!");
  EXPECT_EQ(project["schemaVersion"], 1);
  EXPECT_EQ(project["createdAt"], "2024-12-31T12:00:00.000Z");
  EXPECT_EQ(project["activeTimeline"], "timeline.json");
  EXPECT_EQ(project["settings"],
            Json::parse(R"({"canvas":{"width":1920,"height":1080,"fps":25},"model_id":"",
                            "active_style":"","active_workflow":"","planning_mode":"beats"})"));
  const Json timeline = fileJson(dir + "/internals/timeline.json");
  EXPECT_EQ(timeline["canvas"], Json::parse(R"({"width":1920,"height":1080,"fps":25})"));
  EXPECT_TRUE(timeline["tracks"].empty());
  EXPECT_FALSE(fs->hasFile(kRegistry));

  // An empty name falls back to the id.
  const Json unnamed = loop.run(registry.createProject("", {}));
  EXPECT_EQ(fileJson(unnamed["dir"].get<std::string>() + "/internals/project.json")["name"],
            unnamed["id"]);
}

TEST_F(RegistryTest, ChosenFolderMustBeAbsoluteNewOrEmpty) {
  fs->putFile("/work/other/internals/project.json", "{}");
  fs->putFile("/work/photos/holiday.jpg", "jpeg");
  fs->putDir("/work/empty");
  EXPECT_EQ(loop.error(registry.createProject("A", {}, "", "work/rel")),
            "choose a folder for the project");
  EXPECT_EQ(loop.error(registry.createProject("A", {}, "", "/work/other/")),
            "there is already a project in \"other\"");
  EXPECT_EQ(loop.error(registry.createProject("A", {}, "", "/work/photos")),
            "the folder \"photos\" is not empty; choose a new or empty folder for the project");
  EXPECT_TRUE(fs->hasFile("/work/photos/holiday.jpg"));

  const Json inEmpty = loop.run(registry.createProject("A", {}, "", "/work/empty/"));
  EXPECT_EQ(inEmpty["dir"], "/work/empty");
  EXPECT_TRUE(fs->hasFile("/work/empty/internals/project.json"));
  const Json inNew = loop.run(registry.createProject("A", {}, "", "/work/new"));
  EXPECT_TRUE(fs->hasFile("/work/new/internals/timeline.json"));
}

TEST_F(RegistryTest, CorruptRegistryIsMovedAsideAndReadAsEmpty) {
  fs->putFile(kRegistry, "{not json");
  const Json reg = loop.run(registry.read());
  EXPECT_EQ(reg, Json::parse(R"({"version":1,"activeProjectId":null,"projects":[]})"));
  EXPECT_FALSE(fs->hasFile(kRegistry));
  std::vector<std::string> aside;
  for (const auto& path : fs->filePaths()) {
    if (path.rfind(kRegistry + ".corrupt-", 0) == 0) aside.push_back(path);
  }
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(fs->fileText(aside[0]), "{not json");

  loop.run(registry.registerEntry(Json{{"id", "a_000001"}, {"name", "A"}, {"extra", 7}}, true));
  const Json written = registryJson();
  EXPECT_EQ(written["activeProjectId"], "a_000001");
  EXPECT_EQ(written["projects"][0]["extra"], 7);
  // Registering again replaces the entry instead of adding one.
  loop.run(registry.registerEntry(Json{{"id", "a_000001"}, {"name", "B"}}, false));
  EXPECT_EQ(registryJson()["projects"].size(), 1u);
  EXPECT_EQ(registryJson()["projects"][0]["name"], "B");
}

TEST_F(RegistryTest, SchemaVersionsAreCheckedOnOpen) {
  seed("newer_000001", "");
  seed("plain_000002", "");
  seed("older_000003", "");
  fs->putFile(kProjects + "/newer_000001/internals/project.json",
              R"({"id":"newer_000001","schemaVersion":2})");
  fs->putFile(kProjects + "/plain_000002/internals/project.json", R"({"id":"plain_000002"})");
  fs->putFile(kProjects + "/older_000003/internals/project.json",
              R"({"id":"older_000003","schemaVersion":0,"keep":true})");

  EXPECT_EQ(loop.run(registry.openProjectData("newer_000001")),
            Json::parse(R"({"ok":false,"tooNew":2,"current":1})"));
  EXPECT_EQ(fs->fileText(kProjects + "/newer_000001/internals/project.json"),
            R"({"id":"newer_000001","schemaVersion":2})");

  const Json plain = loop.run(registry.openProjectData("plain_000002"));
  EXPECT_EQ(plain["data"], Json::parse(R"({"id":"plain_000002"})"));
  EXPECT_EQ(fs->fileText(kProjects + "/plain_000002/internals/project.json"),
            R"({"id":"plain_000002"})");

  const Json older = loop.run(registry.openProjectData("older_000003"));
  EXPECT_EQ(older["data"]["schemaVersion"], 1);
  EXPECT_EQ(fileJson(kProjects + "/older_000003/internals/project.json")["keep"], true);
  EXPECT_EQ(fileJson(kProjects + "/older_000003/internals/project.json")["schemaVersion"], 1);
}

// Versions of every width and kind: anything above the supported one is refused, never narrowed
// to a smaller number and stamped.
TEST_F(RegistryTest, SchemaVersionsOfAnyWidthAreComparedAsWritten) {
  struct Row {
    const char* version;
    bool refused;
  };
  const Row rows[] = {{"2147483648", true},
                      {"4294967296", true},
                      {"4294967297", true},
                      {"9223372036854775807", true},
                      {"18446744073709551615", true},
                      {"1e300", true},
                      {"1.5", true},
                      {"-4294967296", false},
                      {"0.5", false},
                      {"1.0", false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.version);
    seed("ver_000001", "");
    const std::string file = kProjects + "/ver_000001/internals/project.json";
    const std::string text =
        std::string(R"({"id":"ver_000001","schemaVersion":)") + row.version + "}";
    fs->putFile(file, text);
    const Json opened = loop.run(registry.openProjectData("ver_000001"));
    EXPECT_EQ(opened["ok"], !row.refused);
    if (row.refused) {
      EXPECT_EQ(opened["tooNew"], Json::parse(row.version));
      EXPECT_EQ(fs->fileText(file), text);
    } else {
      EXPECT_EQ(fileJson(file)["schemaVersion"], 1);
    }
  }
}

TEST_F(RegistryTest, UnsafeIdsNeverReachTheFileSystem) {
  EXPECT_EQ(loop.error(registry.readProject("../x")), "unsafe project id: ../x");
  EXPECT_EQ(loop.error(registry.dirFor("CON")), "unsafe project id: CON");
}

TEST_F(RegistryTest, ListingSkipsMissingAndUnreadableFolders) {
  seed("old_000001", "2025-01-01T00:00:00.000Z");
  seed("new_000002", "2025-02-01T00:00:00.000Z");
  seed("never_000003", "");
  seed("gone_000004", "2025-03-01T00:00:00.000Z");
  fs->remove(kProjects + "/gone_000004");
  seed("offline_000005", "2025-04-01T00:00:00.000Z", "/media/usb/offline");
  fs->failOn("exists", "/media/usb", "Permission denied (os error 13)");
  EXPECT_EQ(liveIds(), (std::vector<std::string>{"new_000002", "old_000001", "never_000003"}));
}

TEST_F(RegistryTest, DuplicateSkipsTheCacheAndRegistersTheCopy) {
  const std::string src = seed("trailer_000001", "2024-01-01T00:00:00.000Z");
  fs->putFile(src + "/library/media_0123456789ab.mp4", "video");
  fs->putFile(src + "/internals/cache/proxies/p.mp4", "derived");
  fs->putFile(src + "/internals/project.json",
              Json{{"id", "trailer_000001"}, {"name", "Trailer"}, {"settings", {{"x", 1}}}}.dump());

  const Json copy = loop.run(registry.duplicateProject("trailer_000001", "Trailer copy"));
  const std::string dst = copy["path"];
  EXPECT_TRUE(
      std::regex_match(copy["id"].get<std::string>(), std::regex("^trailer_copy_[0-9a-f]{6}$")));
  EXPECT_EQ(fs->fileText(dst + "/library/media_0123456789ab.mp4"), "video");
  EXPECT_TRUE(fs->hasFile(dst + "/internals/timeline.json"));
  EXPECT_FALSE(fs->hasDir(dst + "/internals/cache"));
  const Json project = fileJson(dst + "/internals/project.json");
  EXPECT_EQ(project["id"], copy["id"]);
  EXPECT_EQ(project["name"], "Trailer copy");
  EXPECT_EQ(project["settings"]["x"], 1);
  EXPECT_EQ(project["createdAt"], "2024-12-31T12:00:00.000Z");
  EXPECT_EQ(registryJson()["activeProjectId"], copy["id"]);
  EXPECT_EQ(liveIds().front(), copy["id"]);

  fs->disable(FsOp::CopyFile);
  EXPECT_EQ(loop.error(registry.duplicateProject("trailer_000001", "Again")),
            "filesystem does not support directory copy");
}

TEST_F(RegistryTest, SaveAsMovesTheEntryOnlyIntoASafeFolder) {
  const std::string src = seed("film_000001", "2025-01-01T00:00:00.000Z");
  fs->putFile(src + "/internals/cache/x.bin", "derived");
  fs->putFile("/work/taken/internals/project.json", "{}");
  fs->putFile("/work/docs/letter.txt", "hello");
  fs->putDir("/work/empty");

  struct Refusal {
    std::string dest, message;
  } refusals[] = {
      {"work/rel", "choose a folder for the project"},
      {"/work/taken", "there is already a project in \"taken\""},
      {"/work/docs",
       "the folder \"docs\" is not empty; choose a new or empty folder for the "
       "project"},
      {src + "/library/inside",
       "the project can't be copied into its own folder; choose a folder outside "
       "\"film_000001\""},
  };
  for (const auto& r : refusals) {
    EXPECT_EQ(loop.error(registry.saveProjectAs("film_000001", r.dest)), r.message) << r.dest;
  }
  EXPECT_EQ(registryJson()["projects"][0]["path"], src);

  // Into its current folder: nothing happens.
  EXPECT_EQ(loop.run(registry.saveProjectAs("film_000001", src + "/")),
            (Json{{"id", "film_000001"}, {"path", src}}));

  const Json moved = loop.run(registry.saveProjectAs("film_000001", "/work/empty/"));
  EXPECT_EQ(moved, (Json{{"id", "film_000001"}, {"path", "/work/empty"}}));
  EXPECT_TRUE(fs->hasFile("/work/empty/internals/project.json"));
  EXPECT_FALSE(fs->hasDir("/work/empty/internals/cache"));
  EXPECT_TRUE(fs->hasFile(src + "/internals/project.json"));  // the old folder stays
  EXPECT_EQ(registryJson()["projects"][0]["path"], "/work/empty");
  EXPECT_EQ(registryJson()["activeProjectId"], "film_000001");
  EXPECT_EQ(loop.run(registry.dirFor("film_000001")), "/work/empty");
}

// The folder a Save As leaves stays as the copy was made: it is marked left for the process, the
// project is followed to its new folder, a change aimed at the old one is refused in a sentence and
// a write through a store built before the move is dropped. A Save As of the project into its own
// folder leaves nothing marked.
TEST_F(RegistryTest, SaveAsLeavesTheOldFolderAsTheCopyWasMade) {
  const std::string src = seed("left_000001", "2025-01-01T00:00:00.000Z");
  fs->putDir("/work/left_dest");
  const ProjectStoreAccess before(src, fs);
  loop.run(registry.saveProjectAs("left_000001", src));
  EXPECT_FALSE(isProjectDirLeft(src));

  loop.run(registry.saveProjectAs("left_000001", "/work/left_dest"));
  EXPECT_TRUE(isProjectDirLeft(src));
  EXPECT_EQ(followProjectDir(src), "/work/left_dest");
  EXPECT_FALSE(before.sessionLive());
  EXPECT_FALSE(before.writeProjectText(src + "/internals/transcript.json", "{}"));
  EXPECT_FALSE(fs->hasFile(src + "/internals/transcript.json"));
  project::CommitFn<bool> commit = [](project::DocumentPtr,
                                      project::MutationContext*) -> Task<bool> { co_return true; };
  std::string refusal;
  try {
    loop.run(project::runProjectMutation<bool>(src, "library.import", commit).wait());
  } catch (const std::exception& e) {
    refusal = e.what();
  }
  EXPECT_EQ(refusal,
            "cannot library.import: the project was saved to another folder while this ran, so "
            "nothing was written; try again");
  // The project's own changes go to its folder of now.
  loop.run(registry.updateProject("left_000001", [](Json& record) { record["name"] = "Moved"; }));
  EXPECT_EQ(fileJson("/work/left_dest/internals/project.json")["name"], "Moved");
  EXPECT_EQ(fileJson(src + "/internals/project.json")["name"], "left_000001");
  reviveProjectDir(src);
}

// A copy leaves out the temporary sibling of a write in flight (an autosave), and a file a writer
// removed between the listing and its copy; any other failure still fails the copy and leaves
// nothing half made.
TEST_F(RegistryTest, ACopySkipsWhatAWriterIsMovingAndFailsOnAnythingElse) {
  const std::string src = seed("busy_000001", "2025-01-01T00:00:00.000Z");
  fs->putFile(src + "/internals/timeline.tmp-k3x9q1.json", "{half");
  fs->putFile(src + "/library/media_0123456789ab.mp4.tmp-a1b2c3", "half");
  fs->putFile(src + "/library/media_0123456789ab.mp4", "video");
  fs->putFile(src + "/library/my.tmp-notes.txt", "a user's file");
  fs->putFile(src + "/library/gone.png", "png");
  fs->putDir("/work");
  auto removed = std::make_shared<bool>(false);
  fs->beforeOp = [this, src, removed](const std::string& op, const std::string& path) {
    if (op == "copyFile" && path == src + "/library/gone.png" && !*removed) {
      *removed = true;
      fs->removeFile(path);
    }
  };
  const std::string dst = loop.run(registry.duplicateProject("busy_000001", "Busy copy"))["path"];
  EXPECT_EQ(fs->fileText(dst + "/library/media_0123456789ab.mp4"), "video");
  EXPECT_EQ(fs->fileText(dst + "/library/my.tmp-notes.txt"), "a user's file");
  EXPECT_TRUE(fs->hasFile(dst + "/internals/timeline.json"));
  for (const char* left : {"/internals/timeline.tmp-k3x9q1.json",
                           "/library/media_0123456789ab.mp4.tmp-a1b2c3", "/library/gone.png"}) {
    EXPECT_FALSE(fs->hasFile(dst + left)) << left;
  }

  fs->failOn("copyFile", "media_0123456789ab.mp4", "disk full", 1);
  EXPECT_EQ(loop.error(registry.saveProjectAs("busy_000001", "/work/busy_dest")),
            "couldn't copy the project into \"busy_dest\": the file system refused it");
  EXPECT_FALSE(fs->hasDir("/work/busy_dest"));
  EXPECT_FALSE(isProjectDirLeft(src));
}

// After a delete, the active mark moves only to a project whose folder is its own: an entry
// naming another project's folder is passed over, however recently it was opened.
TEST_F(RegistryTest, TheActiveMarkSkipsAnEntryWhoseFolderIsRefused) {
  seed("a_000011", "2025-03-01T00:00:00.000Z");
  const std::string b = seed("b_000012", "2025-02-01T00:00:00.000Z");
  seed("c_000013", "2025-01-01T00:00:00.000Z");
  Json reg = registryJson();
  reg["activeProjectId"] = "c_000013";
  reg["projects"][0]["path"] = b;  // a's entry names b's folder
  fs->putFile(kRegistry, reg.dump(2));
  EXPECT_EQ(loop.run(registry.deleteProject("c_000013"))["active_project_id"], "b_000012");
  EXPECT_EQ(registryJson()["activeProjectId"], "b_000012");
  reviveProjectDir(kProjects + "/c_000013");
}

TEST_F(RegistryTest, DeleteMovesToTheTrashAndMarksTheFolderDead) {
  const std::string a = seed("a_000001", "2025-01-01T00:00:00.000Z");
  seed("b_000002", "2025-02-01T00:00:00.000Z");
  seed("c_000003", "2025-03-01T00:00:00.000Z");
  Json reg = registryJson();
  reg["activeProjectId"] = "c_000003";
  fs->putFile(kRegistry, reg.dump(2));

  // Unregistered or unsafe ids change nothing.
  for (const char* id : {"zzz_999999", "../x"}) {
    const Json r = loop.run(registry.deleteProject(id));
    EXPECT_EQ(r["deleted"], false);
    EXPECT_EQ(r["active_project_id"], "c_000003");
  }

  // A refused move to the trash leaves the project intact and listed.
  fs->failOn("trash", "c_000003", "trash refused", 1);
  const Json refused = loop.run(registry.deleteProject("c_000003"));
  EXPECT_EQ(refused["trashFailed"], true);
  EXPECT_EQ(refused["error"], "couldn't move the project to the trash");
  EXPECT_EQ(liveIds().size(), 3u);
  EXPECT_FALSE(isProjectDirDead(kProjects + "/c_000003"));

  const Json deleted = loop.run(registry.deleteProject("c_000003"));
  EXPECT_EQ(deleted["deleted"], true);
  EXPECT_EQ(deleted["active_project_id"], "b_000002");
  EXPECT_FALSE(fs->hasDir(kProjects + "/c_000003"));
  EXPECT_TRUE(isProjectDirDead(kProjects + "/c_000003"));
  EXPECT_EQ(registryJson()["activeProjectId"], "b_000002");
  // A late settings write cannot recreate the deleted folder.
  loop.run(registry.writeProject("c_000003", Json{{"name", "late"}}));
  EXPECT_FALSE(fs->hasDir(kProjects + "/c_000003"));

  // Without a desktop trash, the folder goes to the data root's .trash.
  fs->disable(FsOp::Trash);
  loop.run(registry.deleteProject("a_000001"));
  EXPECT_TRUE(fs->hasFile(kRoot + "/.trash/a_000001-1735646400000/internals/project.json"));
  EXPECT_FALSE(fs->hasDir(a));
  EXPECT_EQ(liveIds(), (std::vector<std::string>{"b_000002"}));
  reviveProjectDir(kProjects + "/c_000003");
  reviveProjectDir(a);
}

// An entry's path is outside input (projects.json can be edited, restored or synced): whatever
// folder it names, a delete only ever trashes or removes a project folder.
TEST_F(RegistryTest, DeleteActsOnlyOnAProjectFolder) {
  fs->putFile("/home/u/notes.txt", "mine");
  fs->putDir("/work/empty");
  seed("real_000001", "2025-01-01T00:00:00.000Z");
  struct Case {
    std::string id, path, keeps;
  } cases[] = {
      {"home_000001", "/home/u", "/home/u/notes.txt"},
      {"root_000001", kRoot, kProjects + "/real_000001/internals/project.json"},
      {"empty_000001", "/work/empty", "/work/empty"},
  };
  for (bool permanent : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.path + (permanent ? " (permanent)" : ""));
      Json reg = registryJson();
      reg["projects"].push_back({{"id", c.id}, {"name", c.id}, {"path", c.path}});
      fs->putFile(kRegistry, reg.dump(2));

      const Json r = loop.run(registry.deleteProject(c.id, permanent));
      EXPECT_EQ(r["deleted"], false);
      EXPECT_TRUE(fs->hasFile(c.keeps) || fs->hasDir(c.keeps));
      EXPECT_FALSE(isProjectDirDead(c.path));
      for (const Json reg = registryJson(); const auto& e : reg["projects"])
        EXPECT_NE(e["id"], c.id);
    }
  }
  EXPECT_EQ(fs->calls("trash") + fs->calls("remove"), 0);
  EXPECT_EQ(liveIds(), std::vector<std::string>{"real_000001"});
}

// A new project, or a copy, never lands in a folder that exists or under an id already listed:
// such an id is drawn again.
TEST_F(RegistryTest, NewProjectsNeverReuseAFolderOrAnId) {
  fs->putFile(kProjects + "/film_000001/mine.txt", "user file");
  seed("film_000002", "", "/elsewhere/film");
  seed("trailer_000001", "");
  auto scripted = [](std::vector<std::string> ids) {
    auto next = std::make_shared<std::size_t>(0);
    return [ids, next](std::string_view) { return ids[(*next)++ % ids.size()]; };
  };

  registry.setIdMaker(scripted({"film_000001", "film_000002", "film_000003"}));
  const Json created = loop.run(registry.createProject("Film", {}));
  EXPECT_EQ(created["id"], "film_000003");
  EXPECT_FALSE(fs->hasFile(kProjects + "/film_000001/internals/project.json"));
  EXPECT_EQ(fs->fileText(kProjects + "/film_000001/mine.txt"), "user file");

  registry.setIdMaker(scripted({"film_000001", "film_000002", "film_000004"}));
  const Json copy = loop.run(registry.duplicateProject("trailer_000001", "Film"));
  EXPECT_EQ(copy["id"], "film_000004");
  EXPECT_FALSE(fs->hasFile(kProjects + "/film_000001/internals/project.json"));
  EXPECT_EQ(fileJson("/elsewhere/film/internals/project.json")["id"], "film_000002");

  registry.setIdMaker(scripted({"film_000001"}));
  EXPECT_EQ(loop.error(registry.createProject("Film", {})),
            "couldn't find a free id for the project; try another name");
}

// An entry whose path names another project's folder (however spelled), a folder holding no
// project, or whose default folder holds another project's record, is this project's only when the
// folder's own project.json carries the entry's id: open, rename, Duplicate and Save As refuse it
// in a sentence, delete drops the entry and touches no folder, and the other project stays byte for
// byte.
TEST_F(RegistryTest, AnEntryNamingAFolderThatIsNotItsProjectActsOnNothing) {
  const std::string b = seed("b_000002", "2025-01-01T00:00:00.000Z");
  fs->putFile("/work/plain/notes.txt", "mine");
  const std::string refused =
      "the project list names a folder for \"a_000001\" that is not this project's, so it was "
      "left alone";
  const std::vector<std::string> paths = {b, b + "/", b + "//", kProjects + "/a_000001/../b_000002",
                                          b + "/internals/..", "/work/plain",
                                          // No path: its default folder, holding B's record
                                          // (a link to B's folder reads the same).
                                          ""};
  for (const bool permanent : {false, true}) {
    for (const auto& path : paths) {
      SCOPED_TRACE(path + (permanent ? " (permanent)" : ""));
      seed("a_000001", "2025-02-01T00:00:00.000Z");
      Json reg = registryJson();
      for (auto& e : reg["projects"]) {
        if (e["id"] != "a_000001") continue;
        if (path.empty()) {
          e.erase("path");
        } else {
          e["path"] = path;
        }
      }
      fs->putFile(kRegistry, reg.dump(2));
      if (path.empty()) {
        fs->putFile(kProjects + "/a_000001/internals/project.json",
                    fs->fileText(b + "/internals/project.json"));
      }
      const std::string bRecord = fs->fileText(b + "/internals/project.json");

      auto rename = [](Json& record) { record["name"] = "Renamed"; };
      EXPECT_EQ(loop.error(registry.updateProject("a_000001", rename)), refused);
      EXPECT_EQ(loop.error(registry.openProjectData("a_000001")), refused);
      EXPECT_EQ(loop.error(registry.duplicateProject("a_000001", "Copy")), refused);
      EXPECT_EQ(loop.error(registry.saveProjectAs("a_000001", "/work/dest")), refused);
      EXPECT_FALSE(fs->hasDir("/work/dest"));
      const Json r = loop.run(registry.deleteProject("a_000001", permanent));
      EXPECT_EQ(r["deleted"], false);

      EXPECT_EQ(fs->fileText(b + "/internals/project.json"), bRecord);
      EXPECT_TRUE(fs->hasFile(b + "/internals/timeline.json"));
      EXPECT_EQ(fs->fileText("/work/plain/notes.txt"), "mine");
      EXPECT_FALSE(isProjectDirDead(b));
      EXPECT_EQ(liveIds(), std::vector<std::string>{"b_000002"});
      fs->remove(kProjects + "/a_000001");
    }
  }
  EXPECT_EQ(fs->calls("trash"), 0);
  // Its own folder, wherever it was saved and however the entry spells it, stays its own.
  const std::string moved = seed("c_000003", "", "/work/saved/c");
  EXPECT_EQ(loop.run(registry.dirFor("c_000003")), moved);
  Json reg = registryJson();
  for (auto& e : reg["projects"]) {
    if (e["id"] == "c_000003") e["path"] = "/work/saved/./c/";
  }
  fs->putFile(kRegistry, reg.dump(2));
  EXPECT_EQ(loop.run(registry.dirFor("c_000003")), moved);
  EXPECT_EQ(loop.run(registry.deleteProject("c_000003"))["deleted"], true);
}

// A record that does not read as a record: at the default folder the project still opens (the
// record is renewed); saved elsewhere nothing vouches for the folder, so it is refused, and the
// refusal names the project's own file, not the list.
TEST_F(RegistryTest, ADamagedRecordSavedElsewhereIsRefusedByItsOwnFile) {
  const std::vector<std::string> texts = {"{broken", "",
                                          R"({"name":"Kept name","schemaVersion":1})"};
  for (std::size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(texts[i]);
    const std::string elsewhere = "a_00000" + std::to_string(i + 1);
    const std::string folder =
        seed(elsewhere, "2025-02-01T00:00:00.000Z", "/work/saved/" + elsewhere);
    fs->putFile(folder + "/internals/project.json", texts[i]);
    const std::string damaged = "the settings file of project \"" + elsewhere +
                                "\" (internals/project.json in its folder) is damaged, so the "
                                "project was left alone";
    EXPECT_EQ(loop.error(registry.openProjectData(elsewhere)), damaged);
    EXPECT_EQ(loop.error(registry.updateProject(elsewhere, [](Json& r) { r["name"] = "x"; })),
              damaged);
    EXPECT_EQ(fs->fileText(folder + "/internals/project.json"), texts[i]);

    const std::string atHome = "d_00000" + std::to_string(i + 1);
    const std::string home = seed(atHome, "2025-02-01T00:00:00.000Z");
    fs->putFile(home + "/internals/project.json", texts[i]);
    EXPECT_EQ(loop.run(registry.openProjectData(atHome))["ok"], true);
  }
}

// A record a newer version wrote is refused by every writer, and left as it is.
TEST_F(RegistryTest, NoWriterRewritesARecordFromANewerVersion) {
  const std::string dir = seed("a_000001", "2025-02-01T00:00:00.000Z");
  const std::string newer =
      Json{{"id", "a_000001"}, {"name", "T"}, {"schemaVersion", 2}, {"futureKey", 1}}.dump(2);
  fs->putFile(dir + "/internals/project.json", newer);
  const std::string message = newerSchemaMessage(Json(2));
  EXPECT_EQ(loop.error(registry.updateProject("a_000001", [](Json& r) { r["name"] = "x"; })),
            message);
  EXPECT_EQ(loop.error(registry.writeProject("a_000001", Json{{"name", "x"}})), message);
  EXPECT_EQ(loop.run(registry.openProjectData("a_000001"))["tooNew"], 2);
  EXPECT_EQ(fs->fileText(dir + "/internals/project.json"), newer);
}

// A NUL in an entry's path is cut where the system reads it, so a check and an act on the same
// text would reach different folders: the path is refused before either, and nothing on the disk
// is trashed or removed.
TEST(RegistryNul, AnEntryPathHoldingANulRemovesNothing) {
  namespace fsys = std::filesystem;
  const fsys::path root = fsys::temp_directory_path() / ("rk_nul_" + std::to_string(::getpid()));
  fsys::remove_all(root);
  const fsys::path projects = root / "projects";
  fsys::create_directories(root / "victim/docs");
  std::ofstream(root / "victim/docs/thesis.txt") << "thesis";
  auto project = [&](const std::string& id) {
    fsys::create_directories(projects / id / "internals");
    std::ofstream(projects / id / "internals/project.json") << Json{{"id", id}}.dump();
    std::ofstream(projects / id / "internals/timeline.json") << "{}";
  };
  project("b_000002");
  const std::string victim = (root / "victim").string();
  const std::string b = (projects / "b_000002").string();
  const std::string nul(1, '\0');
  const std::vector<std::string> paths = {victim + nul, victim + "/docs/thesis.txt" + nul,
                                          b + nul + "/../../x", nul + victim};
  testing::RunLoop loop;
  auto fs = std::make_shared<LocalFs>();
  ProjectRegistry registry(projects.string(), (root / "projects.json").string(), fs);
  for (const bool permanent : {false, true}) {
    for (const auto& path : paths) {
      SCOPED_TRACE(std::to_string(path.size()) + " bytes" + (permanent ? " (permanent)" : ""));
      project("a_000001");
      const Json reg = {
          {"version", 1},
          {"activeProjectId", nullptr},
          {"projects", {{{"id", "a_000001"}, {"path", path}}, {{"id", "b_000002"}, {"path", b}}}}};
      std::ofstream(root / "projects.json") << reg.dump(2);
      EXPECT_EQ(loop.run(registry.deleteProject("a_000001", permanent))["deleted"], false);
      std::ofstream(root / "projects.json") << reg.dump(2);
      EXPECT_FALSE(loop.error(registry.openProjectData("a_000001")).empty());
      EXPECT_TRUE(fsys::exists(root / "victim/docs/thesis.txt"));
      EXPECT_TRUE(fsys::exists(projects / "b_000002/internals/project.json"));
      EXPECT_FALSE(fsys::exists(root / ".trash"));
    }
  }
  // The file layer itself refuses such a path before the system sees it.
  const std::string cut = victim + nul;
  EXPECT_THROW(fs->remove(cut), FsError);
  EXPECT_THROW(fs->removeFile(cut), FsError);
  EXPECT_FALSE(fs->exists(cut));
  EXPECT_THROW(fs->readDir(cut), FsError);
  EXPECT_THROW(fs->rename(cut, victim + "2"), FsError);
  EXPECT_THROW(fs->writeTextFile(cut, "x"), FsError);
  EXPECT_TRUE(fsys::exists(root / "victim/docs/thesis.txt"));
  // One file or a link goes, never a folder, and never what a link points at.
  fsys::create_directory_symlink(root / "victim", root / "to_victim");
  fs->removeFile((root / "to_victim").string());
  EXPECT_FALSE(fsys::exists(fsys::symlink_status(root / "to_victim")));
  EXPECT_THROW(fs->removeFile(victim), FsError);
  EXPECT_TRUE(fsys::exists(root / "victim/docs/thesis.txt"));
  fsys::remove_all(root);
}

// Duplicate and Save As on the real disk: a symbolic link is copied as a link and never
// followed, whether it points at a file, at a folder outside, or at an ancestor of itself.
TEST(RegistryCopy, SymbolicLinksAreCopiedAsLinks) {
  namespace fsys = std::filesystem;
  const fsys::path root = fsys::temp_directory_path() / ("rk_links_" + std::to_string(::getpid()));
  fsys::remove_all(root);
  const fsys::path projects = root / "projects";
  const fsys::path src = projects / "links_000001";
  fsys::create_directories(src / "internals");
  fsys::create_directories(src / "library");
  fsys::create_directories(root / "outside/deep");
  std::ofstream(root / "outside/deep/big.bin") << "not a project file";
  std::ofstream(root / "outside/clip.mp4") << "video";
  std::ofstream(src / "internals/project.json") << R"({"id":"links_000001","name":"Links"})";
  std::ofstream(src / "internals/timeline.json") << "{}";
  struct Link {
    const char* at;
    fsys::path target;
  } links[] = {
      {"library/clip.mp4", root / "outside/clip.mp4"},  // a file outside
      {"library/outside", root / "outside"},            // a folder outside
      {"internals/up", ".."},                           // an ancestor, relative
      {"internals/self", src},                          // the project folder itself
  };
  for (const auto& l : links) fsys::create_symlink(l.target, src / l.at);
  const Json reg = {{"version", 1},
                    {"activeProjectId", nullptr},
                    {"projects", {{{"id", "links_000001"}, {"path", src.string()}}}}};
  std::ofstream(root / "projects.json") << reg.dump(2);

  testing::RunLoop loop;
  ProjectRegistry registry(projects.string(), (root / "projects.json").string(),
                           std::make_shared<LocalFs>());
  const std::string copy = loop.run(registry.duplicateProject("links_000001", "Copy"))["path"];
  const std::string moved = (root / "moved").string();
  loop.run(registry.saveProjectAs("links_000001", moved));
  for (const fsys::path dest : {fsys::path(copy), fsys::path(moved)}) {
    SCOPED_TRACE(dest.string());
    for (const auto& l : links) {
      ASSERT_TRUE(fsys::is_symlink(dest / l.at)) << l.at;
      EXPECT_EQ(fsys::read_symlink(dest / l.at), l.target) << l.at;
    }
    EXPECT_TRUE(fsys::exists(dest / "internals/project.json"));
  }
  fsys::remove_all(root);
}

// Save As into a folder reached through a symbolic link is judged by where the link leads: a
// destination that lands inside the project is refused in a sentence and nothing is copied.
TEST(RegistryCopy, SaveAsThroughALinkIntoTheProjectIsRefused) {
  namespace fsys = std::filesystem;
  const fsys::path root = fsys::temp_directory_path() / ("rk_into_" + std::to_string(::getpid()));
  fsys::remove_all(root);
  const fsys::path src = root / "projects/into_000001";
  fsys::create_directories(src / "internals");
  fsys::create_directories(src / "library");
  fsys::create_directories(root / "scratch");
  std::ofstream(src / "internals/project.json") << R"({"id":"into_000001","name":"Into"})";
  std::ofstream(src / "internals/timeline.json") << "{}";
  std::ofstream(src / "library/media_0123456789ab.png") << "png";
  fsys::create_symlink(src / "library", root / "scratch/to_library");
  fsys::create_symlink(src, root / "scratch/to_project");
  fsys::create_symlink(root / "scratch/to_library", root / "scratch/chained");
  fsys::create_symlink("../projects/into_000001/internals", root / "scratch/relative");
  fsys::create_symlink(src / "library/gone", root / "scratch/dangling");
  fsys::create_symlink(root / "nowhere", root / "scratch/dangling_out");
  const Json reg = {{"version", 1},
                    {"activeProjectId", nullptr},
                    {"projects", {{{"id", "into_000001"}, {"path", src.string()}}}}};
  std::ofstream(root / "projects.json") << reg.dump(2);

  testing::RunLoop loop;
  ProjectRegistry registry((root / "projects").string(), (root / "projects.json").string(),
                           std::make_shared<LocalFs>());
  const std::string inside =
      "the project can't be copied into its own folder; choose a folder outside \"into_000001\"";
  for (const char* through : {"to_library/inner", "to_library/a/b", "to_project/library/x",
                              "chained/inner", "relative/copy", "dangling/q"}) {
    SCOPED_TRACE(through);
    const std::string dest = (root / "scratch" / through).string();
    EXPECT_EQ(loop.error(registry.checkSaveAsDestination("into_000001", dest)), inside);
    EXPECT_EQ(loop.error(registry.saveProjectAs("into_000001", dest)), inside);
  }
  // A link outside that leads nowhere is refused before anything closes or is made.
  for (const char* through : {"dangling_out/q", "dangling_out"}) {
    SCOPED_TRACE(through);
    const std::string dest = (root / "scratch" / through).string();
    const std::string message = "the folder \"" + fsys::path(dest).filename().string() +
                                "\" is reached through a link that leads nowhere; choose "
                                "another folder for the project";
    EXPECT_EQ(loop.error(registry.checkSaveAsDestination("into_000001", dest)), message);
    EXPECT_EQ(loop.error(registry.saveProjectAs("into_000001", dest)), message);
  }
  EXPECT_FALSE(fsys::exists(root / "nowhere"));
  EXPECT_FALSE(fsys::exists(src / "library/gone"));
  // A link to the project folder itself names a folder that holds a project.
  EXPECT_EQ(
      loop.error(registry.saveProjectAs("into_000001", (root / "scratch/to_project").string())),
      "there is already a project in \"to_project\"");
  // Nothing was copied anywhere inside the project.
  std::vector<std::string> library;
  for (const auto& e : fsys::directory_iterator(src / "library")) {
    library.push_back(e.path().filename().string());
  }
  EXPECT_EQ(library, std::vector<std::string>{"media_0123456789ab.png"});
  EXPECT_FALSE(fsys::exists(src / "internals/copy"));

  // A link that leads outside the project is a fine destination.
  fsys::create_directories(root / "elsewhere");
  fsys::create_symlink(root / "elsewhere", root / "scratch/out");
  EXPECT_EQ(
      loop.run(registry.saveProjectAs("into_000001", (root / "scratch/out/film").string()))["path"],
      (root / "scratch/out/film").string());
  EXPECT_TRUE(fsys::exists(root / "elsewhere/film/library/media_0123456789ab.png"));
  fsys::remove_all(root);
}

TEST_F(RegistryTest, SettingsWritesNeverRecreateAVanishedFolder) {
  const std::string dir = seed("gone_000001", "");
  seed("kept_000002", "");
  fs->rename(kProjects, "/offline");  // the drive holding the projects is unmounted
  auto rename = [](Json& record) { record["name"] = "Renamed"; };
  const std::string gone = "the project folder \"gone_000001\" no longer exists";
  EXPECT_EQ(loop.error(registry.updateProject("gone_000001", rename)), gone);
  EXPECT_EQ(loop.error(registry.writeProject("gone_000001", Json{{"name", "x"}})), gone);
  // A copy of a folder that is gone says so and makes nothing: no empty folder of a copy.
  EXPECT_EQ(loop.error(registry.duplicateProject("gone_000001", "Copy")), gone);
  EXPECT_EQ(loop.error(registry.saveProjectAs("gone_000001", "/work/elsewhere")), gone);
  EXPECT_FALSE(fs->hasDir("/work/elsewhere"));
  EXPECT_FALSE(fs->hasDir(dir));
  EXPECT_FALSE(fs->hasDir(kProjects));
  EXPECT_EQ(registryJson()["projects"].size(), 2u);
}

// One project never lives inside another: the outer one's library would list it, its Duplicate
// copy it and its delete trash it.
TEST_F(RegistryTest, NoProjectInsideAnotherOrAroundOne) {
  const std::string outer = seed("outer_000001", "");
  seed("film_000002", "");
  const std::string elsewhere = seed("far_000003", "", "/work/shelf/far");
  fs->putDir("/work/shelf/far/library/empty");
  const std::string inside =
      "the folder \"nested\" is inside the project \"outer_000001\"; "
      "choose a folder outside every project";
  EXPECT_EQ(loop.error(registry.createProject("A", {}, "", outer + "/library/nested")), inside);
  EXPECT_EQ(loop.error(registry.saveProjectAs("film_000002", outer + "/library/nested")), inside);
  EXPECT_EQ(loop.error(registry.checkSaveAsDestination("film_000002", outer + "/nested")),
            "the folder \"nested\" is inside the project \"outer_000001\"; choose a folder "
            "outside every project");
  EXPECT_EQ(loop.error(registry.createProject("A", {}, "", "/work/shelf/far/library/empty")),
            "the folder \"empty\" is inside the project \"far_000003\"; choose a folder "
            "outside every project");
  // A folder that holds a registered project.
  EXPECT_EQ(loop.error(registry.saveProjectAs("film_000002", "/work/shelf")),
            "the folder \"shelf\" holds the project \"far_000003\"; choose a folder outside "
            "every project");
  EXPECT_FALSE(fs->hasDir(outer + "/library/nested"));
  EXPECT_FALSE(fs->hasFile(outer + "/nested/internals/project.json"));
  (void)elsewhere;
  // An entry that names a folder without a project (the home folder) does not fence anything.
  Json reg = registryJson();
  reg["projects"].push_back(Json{{"id", "home_000004"}, {"path", "/work"}});
  fs->putFile(kRegistry, reg.dump());
  EXPECT_EQ(loop.run(registry.createProject("B", {}, "", "/work/new"))["dir"], "/work/new");
}

// A list that cannot be read is kept aside byte for byte, and the projects in the projects folder
// are listed again instead of vanishing with it.
// A list that cannot be read as it is is kept aside, and what it lost is listed again: a project
// saved elsewhere at the folder its kept bytes name (its old folder in the projects folder holds it
// as it was before), every other project in the projects folder by its folder, and nothing twice.
TEST_F(RegistryTest, AnUnreadableListIsKeptAsideAndTheProjectsFolderRescanned) {
  const std::string elsewhere = "/work/E";
  const std::string entries = R"({"projects":[{"id":"s_000009","name":"S","path":")" + elsewhere +
                              R"("},{"id":7,"path":")" + kProjects + R"(/d_000004"})";
  struct Case {
    std::string text;
    bool namesElsewhere;  // the kept bytes still say where s_000009 lives now
  } cases[] = {
      {"{not json", false},
      {"", false},
      {"[]", false},
      {R"({"projects":{"a":1}})", false},
      {R"({"projects":[5,{"id":7}]})", false},
      {entries, true},         // cut off: does not parse
      {entries + "]}", true},  // parses; one entry has an id of the wrong type
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    fs = std::make_shared<FakeFs>();
    registry = ProjectRegistry(kProjects, kRegistry, fs);
    seed("b_000002", "");
    seed("a_000001", "");
    seed("d_000004", "");
    seed("s_000009", "");
    seed("s_000009", "", elsewhere);
    fs->putFile(kProjects + "/a_000001/internals/project.json", R"({"name":"Alpha"})");
    fs->putDir(kProjects + "/not a project");
    fs->putDir(kProjects + "/c_000003/library");
    fs->putFile(kRegistry, c.text);
    std::map<std::string, std::string> listed;
    for (const auto& e : loop.run(registry.listLive())) {
      EXPECT_TRUE(listed.emplace(e["id"], e["path"]).second) << e.dump();
    }
    EXPECT_EQ(listed, (std::map<std::string, std::string>{
                          {"a_000001", kProjects + "/a_000001"},
                          {"b_000002", kProjects + "/b_000002"},
                          {"d_000004", kProjects + "/d_000004"},
                          {"s_000009", c.namesElsewhere ? elsewhere : kProjects + "/s_000009"}}));
    for (const auto& e : registryJson()["projects"]) {
      if (e["id"] == "a_000001") EXPECT_EQ(e["name"], "Alpha");
    }
    std::vector<std::string> aside;
    for (const auto& path : fs->filePaths()) {
      if (path.rfind(kRegistry + ".corrupt-", 0) == 0) aside.push_back(fs->fileText(path));
    }
    EXPECT_EQ(aside, std::vector<std::string>{c.text});
  }
}

TEST_F(RegistryTest, UnsafeIdsAreRekeyedOrDropped) {
  fs->putDir(kProjects + "/evil_123456");
  fs->putDir("/elsewhere/evil");
  seed("good_000001", "2025-01-01T00:00:00.000Z");
  Json reg = registryJson();
  reg["projects"].push_back({{"id", "../../evil"}, {"path", kProjects + "/evil_123456/"}});
  reg["projects"].push_back({{"id", "../../worse"}, {"path", "/elsewhere/evil"}});
  reg["activeProjectId"] = "../../evil";
  fs->putFile(kRegistry, reg.dump(2));

  const Json report = loop.run(registry.migrateUnsafeIds());
  EXPECT_EQ(report["migrated"], Json::parse(R"([{"from":"../../evil","to":"evil_123456"}])"));
  EXPECT_EQ(report["dropped"], Json::parse(R"(["../../worse"])"));
  const Json after = registryJson();
  EXPECT_EQ(after["activeProjectId"], "evil_123456");
  EXPECT_EQ(after["projects"].size(), 2u);
  EXPECT_TRUE(fs->hasDir("/elsewhere/evil"));  // dropped entries never touch files
}

TEST_F(RegistryTest, LegacyRootPathsAreRepointedOnlyWhenTheOldFolderIsGone) {
  seed("abc_123456", "", "/home/u/.local/share/Tavro/projects/abc_123456");
  fs->remove("/home/u/.local/share/Tavro/projects/abc_123456");
  fs->putDir(kProjects + "/abc_123456");
  seed("kept_000001", "", "/home/u/.local/share/tavro/projects/kept_000001");
  fs->putDir(kProjects + "/kept_000001");
  Json reg = registryJson();
  reg["projects"][1]["path"] = "/home/u/.local/share/tavro/projects/kept_000001/";
  fs->putFile(kRegistry, reg.dump(2));

  const Json report = loop.run(registry.repairLegacyRootPaths());
  EXPECT_EQ(report["repaired"],
            (Json::array({{{"id", "abc_123456"}, {"to", kProjects + "/abc_123456"}}})));
  EXPECT_EQ(registryJson()["projects"][1]["path"],
            "/home/u/.local/share/tavro/projects/kept_000001/");
  // Idempotent: the repaired path no longer matches.
  EXPECT_TRUE(loop.run(registry.repairLegacyRootPaths())["repaired"].empty());
}

// The registry file may hold any text: a megabyte-long path is read in one pass, not recursed.
TEST_F(RegistryTest, LegacyRootPathRepairReadsAnyLengthOfPath) {
  const std::string name(1 << 20, 'x');
  fs->remove(seed("long_000001", "", "/home/u/Tavro/projects/" + name));
  fs->putDir(kProjects + "/" + name);
  seed("long_000002", "", "/home/u/" + name + "/Tavro/projects/abc/");
  const Json report = loop.run(registry.repairLegacyRootPaths());
  ASSERT_EQ(report["repaired"].size(), 1u);
  EXPECT_EQ(report["repaired"][0]["to"], kProjects + "/" + name);
}

}  // namespace
}  // namespace rk

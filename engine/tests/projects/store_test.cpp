/*
 * Drives a ProjectsStore through create, open, duplicate, rename, remove and settings changes,
 * with a fake file system in place of the disk. The fixture hands the store three callbacks: one
 * builds a registry over that file system, one tells which project is being edited, and one
 * records the active id of each published state. Store calls are coroutines, so they do nothing
 * for a test until its run loop drives them. Checks compare the store's own view with the JSON it
 * left in the fake files.
 */
#include "projects/projects_store.h"

#include <gtest/gtest.h>

#include "project/coordinator.h"
#include "run_loop.h"
#include "store/fake_fs.h"

namespace rk::projects {
namespace {

const std::string kProjects = "/data/ReelKite/projects";
const std::string kRegistry = "/data/ReelKite/projects.json";

class StoreTest : public ::testing::Test {
 protected:
  // The callbacks reach the fixture through this when the store calls them, so a test can set or
  // reset editing at any point and the store sees the new value.
  StoreTest()
      : fs(std::make_shared<FakeFs>()),
        store([this] { return ProjectRegistry(kProjects, kRegistry, fs); },
              [this] { return editing; },
              [this](const Json& state) { published.push_back(state["activeId"]); }) {}

  std::string make(const std::string& name, const std::string& aspect = "9:16", double rate = 30) {
    return loop.run(store.create(name, aspect, rate))["id"];
  }
  // Reads the stored file itself, so a change that reached only the store's memory would not pass.
  Json project(const std::string& id) {
    return Json::parse(fs->fileText(kProjects + "/" + id + "/internals/project.json"));
  }
  Json registryJson() { return Json::parse(fs->fileText(kRegistry)); }

  testing::RunLoop loop;
  std::shared_ptr<FakeFs> fs;
  std::optional<std::string> editing;
  std::vector<Json> published;
  // Declared last because members are built in order and destroyed in reverse: the state its
  // callbacks use exists before the store and outlives it.
  ProjectsStore store;
};

TEST_F(StoreTest, CreateSizesTheCanvasByAspectAndListsTheProject) {
  struct Case {
    std::string aspect;
    double rate;
    Json canvas;
  } cases[] = {
      {"9:16", 30, {{"width", 1080}, {"height", 1920}, {"fps", 30}}},
      {"4:5", 30, {{"width", 1080}, {"height", 1920}, {"fps", 30}}},
      {"16:9", 25, {{"width", 1920}, {"height", 1080}, {"fps", 25}}},
      {"1:1", 29.97, {{"width", 1080}, {"height", 1080}, {"fps", 29.97}}},
  };
  for (const auto& c : cases) {
    const Json summary = loop.run(store.create("Clip " + c.aspect, c.aspect, c.rate));
    EXPECT_EQ(summary["settings"]["canvas"], c.canvas) << c.aspect;
    EXPECT_EQ(summary["name"], "Clip " + c.aspect);
    EXPECT_EQ(summary["manifest"], nullptr);
    EXPECT_EQ(store.activeId(), summary["id"]);
    // The reference points into the array, so the pointer difference is the case's index: for
    // "4:5" it is 1, and two projects are expected by then.
    EXPECT_EQ(store.projects().size(), static_cast<std::size_t>(&c - cases + 1));
  }
}

TEST_F(StoreTest, OnlyTheNewestOpenPublishesItsActivation) {
  const std::string a = make("A");
  const std::string b = make("B");
  // An older project.json makes an open take A's folder lock to upgrade it; holding that lock
  // makes the first open of A the slowest.
  fs->putFile(kProjects + "/" + a + "/internals/project.json",
              R"({"id":")" + a + R"(","name":"A","schemaVersion":0})");
  project::Promise<project::Unit> release;
  auto held = project::withProjectLock<project::Unit>(kProjects + "/" + a,
                                                      [release]() -> Task<project::Unit> {
                                                        co_await release.future().wait();
                                                        co_return project::Unit{};
                                                      });
  // Drops whatever the two creates published, leaving only what the opens publish.
  published.clear();

  auto first = project::spawnFuture(project::projectRuntime().editor, store.open(a));
  auto second = project::spawnFuture(project::projectRuntime().editor, store.open(b));
  auto third = project::spawnFuture(project::projectRuntime().editor, store.open(a));
  // Gives the loop a run while the lock is still held, so the opens overlap before the release.
  loop.run([]() -> Task<void> { co_return; }());
  release.resolve(project::Unit{});
  loop.run(third.wait());
  // The overtaken opens must also finish before the checks, or a late activation from one of them
  // would go unnoticed.
  loop.run(first.wait());
  loop.run(second.wait());

  // B was overtaken before it could show, and the slow first open of A never shows at all.
  EXPECT_EQ(published, (std::vector<Json>{a}));
  EXPECT_EQ(store.activeId(), a);
  EXPECT_EQ(registryJson()["activeProjectId"], a);
}

TEST_F(StoreTest, NewerSchemaIsRefusedAndLeavesTheActiveProject) {
  const std::string old = make("Old");
  const std::string next = make("Next");
  // Creating a project makes it active, so after the two creates the active one is "Next"; this
  // open makes "Old" the one the refusal must preserve.
  loop.run(store.open(old));
  fs->putFile(kProjects + "/" + next + "/internals/project.json",
              R"({"id":")" + next + R"(","schemaVersion":2})");
  const std::string message = loop.error(store.open(next));
  EXPECT_EQ(message,
            "This project was created by a newer version of ReelKite (project schema v2, this app "
            "supports v1). Update ReelKite to open it.");
  EXPECT_EQ(store.state()["error"], message);
  EXPECT_EQ(store.activeId(), old);
  EXPECT_EQ(registryJson()["activeProjectId"], old);
}

TEST_F(StoreTest, RenameDuplicateAndRemove) {
  const std::string id = make("Trailer");
  // Moves the clock on by a second so the copy is newer than its source, which puts it first in
  // the list.
  loop.clock.setNow(loop.clock.nowMs() + 1000);
  const Json copy = loop.run(store.duplicate(id));
  EXPECT_EQ(copy["name"], "Trailer copy");
  EXPECT_EQ(store.projects()[0]["id"], copy["id"]);

  loop.run(store.rename(id, "Teaser"));
  EXPECT_EQ(project(id)["name"], "Teaser");
  EXPECT_EQ(registryJson()["projects"][0]["name"], "Teaser");

  // Being edited blocks removal before anything is touched: trashFailed stays false, and both the
  // folder and the list entry remain.
  editing = id;
  EXPECT_EQ(loop.run(store.remove(id)),
            (Json{{"trashFailed", false}, {"error", kSwitchBeforeDeleting}}));
  EXPECT_TRUE(fs->hasDir(kProjects + "/" + id));
  EXPECT_EQ(store.projects().size(), 2u);

  editing.reset();
  // Only the first remove below fails; repeating it with the same id succeeds, so a failed
  // trashing must leave the project listed.
  fs->failOn("trash", id, "no trash", 1);
  EXPECT_EQ(loop.run(store.remove(id)),
            (Json{{"trashFailed", true}, {"error", "couldn't move the project to the trash"}}));
  EXPECT_EQ(loop.run(store.remove(id)), (Json{{"trashFailed", false}}));
  EXPECT_EQ(store.projects().size(), 1u);
  EXPECT_FALSE(fs->hasDir(kProjects + "/" + id));
}

TEST_F(StoreTest, UpdateSettingsChangesOnlyTheStoredCanvas) {
  const std::string id = make("S", "16:9", 25);
  // An empty optional keeps the stored value: only the height goes from 1080 to 720, while the
  // width of 1920 and the rate of 25 stay.
  loop.run(store.updateSettings(id, std::nullopt, 720, std::nullopt));
  EXPECT_EQ(project(id)["settings"]["canvas"],
            (Json{{"width", 1920}, {"height", 720}, {"fps", 25}}));
  EXPECT_EQ(project(id)["settings"]["planning_mode"], "beats");
}

}  // namespace
}  // namespace rk::projects

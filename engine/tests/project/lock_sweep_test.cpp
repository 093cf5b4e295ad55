#include <gtest/gtest.h>

#include <algorithm>

#include "harness.h"
#include "project/lock.h"
#include "project/sweeps.h"
#include "project/teardown.h"
#include "store/fake_fs.h"

namespace rk::project {
namespace {

using testing::Harness;

struct LockTest : ::testing::Test {
  Harness h;
  std::shared_ptr<FakeFs> fs = std::make_shared<FakeFs>();
  const std::string dir = "/data/projects/lock_1";
  LockTest() { fs->putDir(dir); }
  void putLock(const std::string& instance, std::int64_t at) {
    fs->putFile(dir + "/internals/.lock", Json{{"instance", instance}, {"at", at}}.dump());
  }
  Json lockFile() const { return Json::parse(fs->fileText(dir + "/internals/.lock")); }
};

TEST_F(LockTest, OnlyAnotherInstancesLiveClaimCounts) {
  const auto now = h.clock.nowMs();
  struct Case {
    std::string content;
    bool live;
  } cases[] = {
      {Json{{"instance", "other123"}, {"at", now - 119'000}}.dump(), true},
      {Json{{"instance", "other123"}, {"at", now - 121'000}}.dump(), false},
      {Json{{"instance", lockInstanceId()}, {"at", now}}.dump(), false},
      {Json{{"instance", "other123"}, {"at", "soon"}}.dump(), false},
      {"{not json", false},
      // Stamps no 64-bit time holds never count as live.
      {R"({"instance":"other123","at":1e300})", false},
      {R"({"instance":"other123","at":-1e300})", false},
      {R"({"instance":"other123","at":18446744073709551615})", false},
      {R"({"instance":"other123","at":)" + std::to_string(now - 1000) + ".5}", true},
  };
  for (const auto& c : cases) {
    fs->putFile(dir + "/internals/.lock", c.content);
    EXPECT_EQ(foreignProjectLock(*fs, dir).has_value(), c.live) << c.content;
  }
}

TEST_F(LockTest, HeartbeatStampsUntilAnotherInstanceTakesOver) {
  h.get(claimProjectLock(fs, dir));
  EXPECT_EQ(lockFile()["instance"], lockInstanceId());
  const auto firstStamp = lockFile()["at"].get<std::int64_t>();
  h.advance(HEARTBEAT_MS);
  EXPECT_EQ(lockFile()["at"].get<std::int64_t>(), firstStamp + HEARTBEAT_MS);

  // A damaged file is stamped again: the project is still open here.
  fs->putFile(dir + "/internals/.lock", "garbage");
  h.advance(HEARTBEAT_MS);
  EXPECT_EQ(lockFile()["instance"], lockInstanceId());

  // Another instance claims it: our next beat stops without writing.
  putLock("other123", h.clock.nowMs());
  const int writes = fs->calls("writeTextFile");
  h.advance(HEARTBEAT_MS);
  EXPECT_EQ(fs->calls("writeTextFile"), writes);
  EXPECT_FALSE(projectLockBeating(dir));
  EXPECT_EQ(lockFile()["instance"], "other123");

  // Releasing leaves the other instance's claim alone; our own is removed.
  h.get(releaseProjectLock(fs, dir));
  EXPECT_TRUE(fs->hasFile(dir + "/internals/.lock"));
  h.get(claimProjectLock(fs, dir));
  h.get(releaseProjectLock(fs, dir));
  EXPECT_FALSE(fs->hasFile(dir + "/internals/.lock"));
  h.advance(HEARTBEAT_MS * 2);
  EXPECT_FALSE(fs->hasFile(dir + "/internals/.lock"));
}

struct SweepTest : LockTest {
  void SetUp() override {
    fs->putFile(dir + "/library/media_aaaaaaaaaaaa.mp4", "a");
    fs->putFile(dir + "/library/media_bbbbbbbbbbbb.mp4", "b");
    fs->putFile(dir + "/library/notes.txt", "n");
    fs->putFile(dir + "/internals/timeline.json",
                R"({"tracks":[{"id":"v1","clips":[{"media_ref":"media_aaaaaaaaaaaa.mp4"}]}]})");
    fs->putFile(dir + "/internals/library.json",
                R"({"clips":[{"id":"media_cccccccccccc","path":"/ext/clip.mov"}]})");
    fs->putFile(dir + "/internals/cache/proxies/media_cccccccccccc.r3.mp4", "p");
    fs->putFile(dir + "/internals/cache/proxies/media_dddddddddddd.r3.mp4", "p");
    fs->putFile(dir + "/internals/cache/exports/final.mp4", "e");
    fs->putFile(dir + "/internals/cache/transcripts/t.json", "t");
    fs->putFile(dir + "/internals/cache/scratch/tmp.wav", "s");
    fs->putFile(dir + "/internals/cache/ffmpeg/.run-k2x9a1/slow.mp4", "partial");
  }
  ProjectStoreAccess store() { return ProjectStoreAccess(dir, fs); }
};

TEST_F(SweepTest, RemovesOnlyWhatNothingPersistedReaches) {
  EXPECT_EQ(sweepOwnedMedia(store()).removed, std::vector<std::string>{"media_bbbbbbbbbbbb.mp4"});
  EXPECT_TRUE(fs->hasFile(dir + "/library/notes.txt"));
  // A run_ffmpeg scratch folder still there at a close belongs to a run the program never ended.
  EXPECT_EQ(sweepArtifactCache(store()).removed,
            (std::vector<std::string>{"ffmpeg/.run-k2x9a1", "proxies/media_dddddddddddd.r3.mp4",
                                      "scratch/tmp.wav"}));
  EXPECT_TRUE(fs->hasFile(dir + "/internals/cache/exports/final.mp4"));
  EXPECT_TRUE(fs->hasFile(dir + "/internals/cache/transcripts/t.json"));
}

TEST_F(SweepTest, AnUnreadableReferenceFileRemovesNothing) {
  fs->putFile(dir + "/internals/transcript.json", "{oops");
  EXPECT_TRUE(sweepOwnedMedia(store()).removed.empty());
  EXPECT_TRUE(sweepArtifactCache(store()).removed.empty());
  EXPECT_EQ(h.reports.size(), 2u);
}

// Owned media is the only copy of what the user brought in: it is kept whenever a catalog of
// the session could not be read, and what is removed goes to the trash, or stays without one.
TEST_F(SweepTest, OwnedMediaIsKeptWhenInDoubt) {
  const std::string catalog = dir + "/internals/library.json";
  const std::string unnamed = dir + "/library/media_bbbbbbbbbbbb.mp4";
  struct Case {
    std::string name;
    std::function<void()> happen;
  } cases[] = {
      {"a catalog moved aside as corrupt",
       [&] {
         fs->putFile(catalog, "{\"clips\":[");
         store().readJson(catalog, Json::object());
       }},
      {"a catalog that could not be read",
       [&] {
         fs->putFile(catalog, R"({"clips":[]})");
         fs->failOn("readTextFile", "library.json", "injected", 1);
         store().listClips();
       }},
      {"no trash", [&] { fs->disable(FsOp::Trash); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    endProjectSession(dir);
    c.happen();
    EXPECT_TRUE(sweepOwnedMedia(store()).removed.empty());
    EXPECT_TRUE(fs->hasFile(unnamed));
  }
}

// A catalog lost to damage may have named owned media that nothing else names. Every shape it
// can be lost in, met by the sweep itself or first set aside by a writer that then writes a fresh
// catalog: the media stays through every later session, until a catalog names it again.
TEST_F(SweepTest, MediaALostCatalogMayHaveNamedIsHeldUntilACatalogNamesIt) {
  const std::string catalog = dir + "/internals/library.json";
  const std::string b = "media_bbbbbbbbbbbb.mp4";
  const std::vector<std::string> shapes = {
      "[]", "", "null", "{broken", R"({"clips":{}})", R"({"clips":5})", R"({"clips":[5]})",
      std::string("\0\x01", 2),
      // Parses, but names nothing it stands for.
      "{}", R"({"version":1,"folders":[]})", R"({"clips":[1,2]})", R"({"clips":[{}]})",
      R"({"clips":[{"id":5,"path":7}]})", R"({"clips":[{"id":null,"path":null,"filename":"b"}]})",
      R"({"clips":[{"id":"media_bbbbbbbbbbbb"}]})", R"({"clips":[{"path":"library/x.mp4"}]})",
      R"({"clips":[{"id":"media_x","path":"library/"}]})",
      R"({"clips":[{"id":"media_x","path":"library/."}]})",
      R"({"clips":[{"id":"media_x","path":"library/","external":true}]})",
      R"({"clips":[{"id":"media_x","path":"library/x.mp4","external":true}]})",
      Json{{"clips", {{{"id", "media_x"}, {"path", dir}}}}}.dump(),
      Json{{"clips", {{{"id", "media_x"}, {"path", dir + "/library"}}}}}.dump()};
  auto session = [&] {
    endProjectSession(dir);
    return sweepOwnedMedia(store()).removed;
  };
  for (const auto& shape : shapes) {
    SCOPED_TRACE(shape);
    fs = std::make_shared<FakeFs>();
    fs->putDir(dir);
    SetUp();
    fs->putFile(catalog, shape);
    EXPECT_TRUE(session().empty());
    // What every writer of the catalog does: read, add a row, write.
    endProjectSession(dir);
    Json kept = store().readJson(catalog, emptyCatalog(), catalogShape);
    kept["clips"].push_back(Json{{"id", "media_eeeeeeeeeeee"}, {"path", "/ext/e.mov"}});
    fs->putFile(catalog, kept.dump());
    for (int later = 0; later < 3; ++later) EXPECT_TRUE(session().empty());
    EXPECT_TRUE(fs->hasFile(dir + "/library/" + b));
  }
  // A damaged record of what is held holds no less.
  fs->putFile(dir + "/internals/library.held.json", "{oops");
  EXPECT_TRUE(session().empty());
  // Named again (a rescan), the media is the catalog's; once its row goes, so does the file.
  fs->putFile(catalog,
              Json{{"clips", {{{"id", "media_bbbbbbbbbbbb"}, {"path", "library/" + b}}}}}.dump());
  EXPECT_TRUE(session().empty());
  fs->putFile(catalog, R"({"clips":[]})");
  EXPECT_EQ(session(), std::vector<std::string>{b});
}

// The record of held media, damaged in any shape (a member of the wrong type as well as text that
// does not parse) and with the kept-aside copy tidied away or still there, holds no less than it
// held.
TEST_F(SweepTest, ADamagedRecordOfHeldMediaReleasesNothing) {
  const std::string catalog = dir + "/internals/library.json";
  const std::string record = dir + "/internals/library.held.json";
  const std::string b = "media_bbbbbbbbbbbb.mp4";
  auto session = [&] {
    endProjectSession(dir);
    return sweepOwnedMedia(store()).removed;
  };
  const std::vector<std::string> damaged = {"{oops",
                                            "",
                                            "null",
                                            "[]",
                                            R"({"media":5})",
                                            R"({"media":{"0":")" + b + R"("}})",
                                            R"({"media":[5]})",
                                            R"({"aside":5,"media":[]})"};
  for (const bool tidied : {false, true}) {
    for (const auto& text : damaged) {
      SCOPED_TRACE(text + (tidied ? " (copy tidied away)" : ""));
      fs = std::make_shared<FakeFs>();
      fs->putDir(dir);
      SetUp();
      fs->putFile(catalog, "[]");
      endProjectSession(dir);
      store().readJson(catalog, emptyCatalog(), catalogShape);
      EXPECT_TRUE(session().empty());
      Json held = Json::parse(fs->fileText(record));
      ASSERT_EQ(held["aside"].size(), 1u);
      if (tidied) fs->remove(dir + "/internals/" + held["aside"][0].get<std::string>());
      // The damage keeps the accounting of the copy where it can, so only the held names are lost.
      Json bad = Json::parse(text, nullptr, false);
      if (bad.is_object() && !bad.contains("aside")) bad["aside"] = held["aside"];
      fs->putFile(record, bad.is_discarded() ? text : bad.dump());
      for (int later = 0; later < 2; ++later) EXPECT_TRUE(session().empty());
      EXPECT_TRUE(fs->hasFile(dir + "/library/" + b));
    }
  }
}

// A reference file of the wrong shape counts with its whole text: what the walk cannot see may be
// the only mention of some media. So do the chat's older session file and kept-aside copies. (A
// catalog that does not read row by row stops the sweep instead.)
TEST_F(SweepTest, FilesOfTheWrongShapeCountWithTheirWholeText) {
  const std::string b = "media_bbbbbbbbbbbb";
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"library.json", R"(["library/)" + b + R"(.mp4"])"},
      {"library.json", R"({"clips":{"x":{"path":"library/)" + b + R"(.mp4"}}})"},
      {"library.json", R"({"clips":[["library/)" + b + R"(.mp4"]]})"},
      {"library.json", R"({"clips":[{"path":{"file":"library/)" + b + R"(.mp4"}}]})"},
      {"timeline.json", R"({"tracks":{"v1":{"clips":[{"media_ref":")" + b + R"("}]}}})"},
      {"timeline.json", R"({"tracks":[{"clips":{"0":{"media_ref":")" + b + R"("}}}]})"},
      {"timeline.json", R"({"tracks":[{"clips":[{"media_ref":[")" + b + R"("]}]}]})"},
      {"timeline.json", R"([")" + b + R"("])"},
      {"transcript.json", R"({"requests":{"r":")" + b + R"("}})"},
      {"transcript.json", R"({"requests":[{"checkpoint":[")" + b + R"("]}]})"},
      {"transcript.json",
       R"({"requests":[{"checkpoint":{"timeline":{"tracks":")" + b + R"("}}}]})"},
      {"transcript.json", R"({"requests":[")" + b + R"("]})"},
      // The older location, read by the chat while the session file is missing.
      {"chat/transcript.json",
       R"({"requests":[{"checkpoint":{"timeline":{"tracks":[{"clips":[{"media_ref":")" + b +
           R"("}]}]}}}]})"},
      {"chat/transcript.json.corrupt-1700000000000",
       R"({"requests":[{"checkpoint":")" + b + R"("})"},
  };
  auto fresh = [&] {
    endProjectSession(dir);
    fs->remove(dir + "/internals/transcript.json");
    fs->remove(dir + "/internals/chat");
    SetUp();
  };
  for (const auto& [file, text] : rows) {
    SCOPED_TRACE(file + ": " + text);
    fresh();
    fs->putFile(dir + "/internals/" + file, text);
    const auto removed = sweepOwnedMedia(store()).removed;
    EXPECT_EQ(std::count(removed.begin(), removed.end(), b + ".mp4"), 0);
  }
  // The same media named nowhere goes, so the rows above test the shape and not the sweep.
  fresh();
  EXPECT_EQ(sweepOwnedMedia(store()).removed, std::vector<std::string>{b + ".mp4"});
}

TEST_F(SweepTest, TeardownSkipsSweepsWhileAnotherInstanceHoldsTheFolder) {
  ProjectChildren none;
  auto doc = ProjectDocument::create("lock_1", dir, none, {});
  putLock("other123", h.clock.nowMs());
  std::vector<std::string> steps;
  TeardownHooks hooks;
  hooks.cancelWriteRecovery = [&](const std::string&) { steps.push_back("recovery"); };
  hooks.closeChat = [&]() -> Task<void> {
    steps.push_back("chat");
    throw std::runtime_error("chat broke");
    co_return;
  };
  hooks.closeEditor = [&]() -> Task<void> {
    steps.push_back("editor");
    co_return;
  };
  h.get(h.start(teardownProject(*doc, store(), hooks)));
  EXPECT_TRUE(fs->hasFile(dir + "/library/media_bbbbbbbbbbbb.mp4"));
  EXPECT_TRUE(fs->hasFile(dir + "/internals/.lock"));
  EXPECT_EQ(steps, (std::vector<std::string>{"recovery", "chat", "editor"}));
  EXPECT_EQ(h.reports, std::vector<std::string>{"project.dispose.chat: chat broke"});

  // With no other claim, and once a running job has ended, the sweep runs.
  fs->remove(dir + "/internals/.lock");
  auto job = doc->jobs()->run<int>({"media.import"}, [](AbortSignalPtr s) -> Task<int> {
    Promise<Unit> aborted;
    s->onAbort([aborted]() mutable { aborted.resolve(Unit{}); });
    co_await aborted.future().wait();
    co_return 0;
  });
  auto down = h.start(teardownProject(*doc, store(), {}));
  h.settle();
  EXPECT_FALSE(down.ready());
  EXPECT_TRUE(fs->hasFile(dir + "/library/media_bbbbbbbbbbbb.mp4"));
  doc->jobs()->beginClose();
  h.get(down);
  EXPECT_FALSE(fs->hasFile(dir + "/library/media_bbbbbbbbbbbb.mp4"));
}

}  // namespace
}  // namespace rk::project

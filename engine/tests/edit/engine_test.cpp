#include "edit/engine.h"

#include "fixture.h"
#include "project/lock.h"
#include "project/notice.h"
#include "project/teardown.h"

namespace rk::edit {
namespace {

using testing::appendClip;
using testing::clipIds;
using testing::EditFixture;

using EngineTest = EditFixture;

// How many unreachable-folder notices the project shows (one, however many cycles ran).
long unreachableNotices(const std::string& projectId) {
  const auto& notices = project::projectNotices().of(projectId);
  return std::count_if(notices.begin(), notices.end(), [](const auto& n) {
    return n.kind == project::kUnreachableFolderNotice && n.message == UNREACHABLE_NOTICE;
  });
}

TEST_F(EngineTest, AnEditIsPublishedAtOnceAndABurstIsWrittenOnceAMomentLater) {
  const auto before = fs->fileText(dir + "/internals/timeline.json");
  auto receipt = h.get(applyOp(store(), "add_clip", appendClip("c1")));
  ASSERT_TRUE(receipt["ok"].get<bool>()) << receipt.dump();
  EXPECT_EQ(receipt["op"], "add_clip");
  EXPECT_EQ(receipt["added"], "c1");
  // The caller does not wait for the disk, nor for the document to be written out: the edit is
  // in memory and on the bus, and the write waits for its moment on the project clock.
  EXPECT_EQ(events, std::vector<std::string>{"engine"});
  EXPECT_TRUE(doc->timeline()->isDirty());
  EXPECT_EQ(fs->fileText(dir + "/internals/timeline.json"), before);
  EXPECT_EQ(doc->gate()->currentRevision(), 1u);

  // Edits inside that moment share one write of the latest state, which a later edit does not
  // push back.
  const int writes = fs->calls("writeTextFile");
  h.advance(AUTOSAVE_DELAY_MS / 2);
  apply("add_clip", appendClip("c2"));
  h.advance(AUTOSAVE_DELAY_MS / 2);
  EXPECT_EQ(events, (std::vector<std::string>{"engine", "engine", "saved"}));
  EXPECT_EQ(fs->calls("writeTextFile"), writes + 1);
  EXPECT_EQ(clipIds(onDisk()), (std::vector<std::string>{"c1", "c2"}));
  EXPECT_EQ(*onDisk().tracks[0].clips[0].source_out, 10);
  EXPECT_GE(fs->calls("rename"), 1);
  EXPECT_FALSE(tempLeft());
  EXPECT_FALSE(doc->timeline()->isDirty());

  // A close does not wait for the moment: it writes the unsaved edit at once.
  apply("add_clip", appendClip("c3"));
  EXPECT_TRUE(h.get(doc->close()).ok);
  EXPECT_EQ(clipIds(onDisk()), (std::vector<std::string>{"c1", "c2", "c3"}));
}

TEST_F(EngineTest, RefusalsChangeNothing) {
  apply("add", appendClip("c1"));
  auto rules = timelineRules();
  rules.validate = [](const Timeline& t) {
    std::vector<std::string> errors;
    for (const auto& id : clipIds(t)) {
      if (id.rfind("bad", 0) == 0) errors.push_back(id + " is not allowed");
    }
    return errors;
  };
  installTimelineRules(rules);
  events.clear();
  const auto text = fs->fileText(dir + "/internals/timeline.json");

  auto invalid = apply("add", [](Timeline& t) -> std::optional<Json> {
    t.tracks[0].clips.push_back(testing::videoClip("bad1", 50));
    t.tracks[0].clips.push_back(testing::videoClip("bad2", 70));
    return std::nullopt;
  });
  EXPECT_EQ(invalid["error"],
            "add: rejected by validation; timeline left unchanged — bad1 is not allowed; bad2 is "
            "not allowed");
  EXPECT_EQ(invalid["validation_errors"].size(), 2u);

  auto refused =
      apply("trim", [](Timeline&) -> std::optional<Json> { throw OpError("clip c9 not found"); });
  EXPECT_EQ(refused["error"], "clip c9 not found");

  EXPECT_TRUE(events.empty());
  EXPECT_EQ(fs->fileText(dir + "/internals/timeline.json"), text);
  EXPECT_EQ(doc->gate()->currentRevision(), 1u);
  EXPECT_EQ(doc->timeline()->undoDepth(), 1u);
}

TEST_F(EngineTest, FiftyStepsOfUndoAndRedo) {
  for (int i = 1; i <= 51; ++i) apply("add", appendClip("c" + std::to_string(i)));
  for (int i = 0; i < 50; ++i) {
    auto r = h.get(doUndo(store()));
    ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
    EXPECT_EQ(r["remaining_undo"], 49 - i);
  }
  EXPECT_EQ(h.get(doUndo(store()))["error"], "nothing to undo");
  EXPECT_EQ(clipIds(doc->timeline()->current()), std::vector<std::string>{"c1"});
  h.advance(AUTOSAVE_DELAY_MS);
  EXPECT_EQ(clipIds(onDisk()), std::vector<std::string>{"c1"});

  for (int i = 0; i < 50; ++i) ASSERT_TRUE(h.get(doRedo(store()))["redone"].get<bool>());
  EXPECT_EQ(h.get(doRedo(store()))["error"], "nothing to redo");
  h.advance(AUTOSAVE_DELAY_MS);
  EXPECT_EQ(clipIds(onDisk()).size(), 51u);

  // An edit after an undo starts a new branch.
  h.get(doUndo(store()));
  apply("add", appendClip("branch"));
  EXPECT_FALSE(doc->timeline()->canRedo());
  EXPECT_EQ(h.get(doRedo(store()))["error"], "nothing to redo");
}

TEST_F(EngineTest, AGestureIsOneUndoEntryAndOneNotification) {
  apply("add", appendClip("c1"));
  events.clear();
  const auto revision = doc->gate()->currentRevision();
  auto refused = h.get(runGesture(store(), "drag", [](const GestureStep& step) {
    step(appendClip("g1"));
    step([](Timeline&) -> std::optional<Json> { throw OpError("overlaps c1"); });
    step(appendClip("g3"));
    return std::optional<Json>();
  }));
  EXPECT_EQ(refused["error"], "overlaps c1");
  EXPECT_EQ(clipIds(doc->timeline()->current()), std::vector<std::string>{"c1"});
  EXPECT_EQ(doc->timeline()->undoDepth(), 1u);
  EXPECT_EQ(doc->gate()->currentRevision(), revision);
  // The editor is told once that the shown steps were rolled back.
  EXPECT_EQ(events, std::vector<std::string>{"engine"});

  events.clear();
  auto done = h.get(runGesture(store(), "drag", [](const GestureStep& step) {
    step(appendClip("g1"));
    step(appendClip("g2"));
    return std::optional<Json>(Json{{"ok", true}, {"moved", 2}});
  }));
  EXPECT_EQ(done["moved"], 2);
  h.advance(AUTOSAVE_DELAY_MS);
  EXPECT_EQ(events, (std::vector<std::string>{"engine", "saved"}));
  EXPECT_EQ(doc->timeline()->undoDepth(), 2u);
  EXPECT_EQ(doc->gate()->currentRevision(), revision + 1);
  h.get(doUndo(store()));
  EXPECT_EQ(clipIds(doc->timeline()->current()), std::vector<std::string>{"c1"});
}

TEST_F(EngineTest, AutosaveRetriesAndKeepsEditsWhileTheFolderIsUnreachable) {
  apply("add", appendClip("c1"));
  h.advance(AUTOSAVE_DELAY_MS);
  fs->failOn("writeTextFile", "timeline", "No such device (os error 19)");
  project::projectNotices().clear(doc->id());
  events.clear();
  apply("add", appendClip("c2"));
  h.advance(AUTOSAVE_DELAY_MS);
  EXPECT_EQ(events, (std::vector<std::string>{"engine", "save-failed"}));
  EXPECT_TRUE(doc->timeline()->isDirty());
  const int writesAfterFirst = fs->calls("writeTextFile");
  // Retries after 20, 40 and 60 ms; then the notice and the 5-second recovery cycle.
  h.advance(19);
  EXPECT_EQ(fs->calls("writeTextFile"), writesAfterFirst);
  h.advance(1);
  EXPECT_EQ(fs->calls("writeTextFile"), writesAfterFirst + 1);
  h.advance(40);
  EXPECT_TRUE(project::projectNotices().of(doc->id()).empty());
  h.advance(60);
  EXPECT_EQ(fs->calls("writeTextFile"), writesAfterFirst + 3);
  EXPECT_EQ(unreachableNotices(doc->id()), 1);
  EXPECT_EQ(clipIds(doc->timeline()->current()), (std::vector<std::string>{"c1", "c2"}));
  EXPECT_EQ(clipIds(onDisk()), std::vector<std::string>{"c1"});

  // Still gone at the first recovery: another full cycle.
  h.advance(5000);
  EXPECT_EQ(fs->calls("writeTextFile"), writesAfterFirst + 4);
  h.advance(120);
  // The drive returns: the next recovery attempt saves on its first write.
  fs->clearFailures();
  h.advance(5000);
  EXPECT_FALSE(doc->timeline()->isDirty());
  EXPECT_EQ(clipIds(onDisk()), (std::vector<std::string>{"c1", "c2"}));
  EXPECT_EQ(events.back(), "saved");
  EXPECT_FALSE(tempLeft());
  cancelWriteRecovery(dir);
}

// A project folder that vanishes while open (moved away, or its drive unmounted) must fail the
// writes: no writer of the open project re-creates it, the edits stay in memory with the notice,
// and they land once the folder is back.
TEST_F(EngineTest, AVanishedProjectFolderIsNeverRecreated) {
  struct Shape {
    const char* name;
    std::function<void(FakeFs&, const std::string&)> vanish, comeBack;
  };
  const std::vector<Shape> shapes = {
      {"moved away", [](FakeFs& f, const std::string& d) { f.rename(d, d + ".away"); },
       [](FakeFs& f, const std::string& d) { f.rename(d + ".away", d); }},
      // The folder holding the project goes with it, as a drive's mount point does.
      {"drive unmounted",
       [](FakeFs& f, const std::string& d) { f.rename(parentPath(d), "/offline"); },
       [](FakeFs& f, const std::string& d) { f.rename("/offline", parentPath(d)); }},
  };
  apply("add", appendClip("c0"));  // the session is in memory before the folder goes
  int round = 0;
  for (const auto& shape : shapes) {
    SCOPED_TRACE(shape.name);
    ++round;
    project::claimProjectLock(fs, dir);
    h.settle();
    project::projectNotices().clear(doc->id());
    shape.vanish(*fs, dir);

    apply("add", appendClip("c" + std::to_string(round)));
    h.advance(AUTOSAVE_DELAY_MS + 120);  // the first write and its three retries
    EXPECT_EQ(unreachableNotices(doc->id()), 1);
    EXPECT_TRUE(doc->timeline()->isDirty());
    // A rewrite from outside the document fails the same way.
    EXPECT_NE(h.errorOf(h.start(overwriteTimeline(store(), doc->timeline()->current()))), "");
    // Recovery cycles and lock heartbeats while the folder is gone.
    h.advance(3 * project::HEARTBEAT_MS);
    EXPECT_FALSE(fs->hasDir(dir)) << "a writer re-created the vanished folder";

    shape.comeBack(*fs, dir);
    h.advance(edit::RECOVERY_MS + 200);
    EXPECT_FALSE(doc->timeline()->isDirty());
    EXPECT_EQ(clipIds(onDisk()), clipIds(doc->timeline()->current()));
    // Saved: the notice that the changes are unsaved goes.
    EXPECT_EQ(unreachableNotices(doc->id()), 0);
    EXPECT_FALSE(tempLeft());
    h.get(project::releaseProjectLock(fs, dir));
  }
  cancelWriteRecovery(dir);
}

TEST_F(EngineTest, AFailedFinalSaveKeepsTheDocumentOpenForRetryDiscardOrCancel) {
  apply("add", appendClip("c1"));
  fs->failOn("writeTextFile", "timeline");
  apply("add", appendClip("c2"));
  auto closing = doc->close();
  h.advance(200);  // the re-armed write and its three retries all fail
  ASSERT_TRUE(closing.ready());
  EXPECT_FALSE(closing.get().ok);
  EXPECT_EQ(doc->phase(), project::ProjectPhase::CloseFailed);
  EXPECT_EQ(disposed, 0);
  cancelWriteRecovery(dir);

  // Cancel: back to editing with a fresh gate; the undo history survived.
  doc->cancelClose();
  EXPECT_EQ(doc->phase(), project::ProjectPhase::Open);
  EXPECT_EQ(doc->gate()->currentRevision(), 0u);
  EXPECT_TRUE(h.get(doUndo(store()))["undone"].get<bool>());
  h.advance(200);
  cancelWriteRecovery(dir);

  // Retry once the folder is back: saved, then disposed once.
  fs->clearFailures();
  auto retried = doc->retryClose();
  h.advance(10);
  EXPECT_TRUE(h.get(retried).ok);
  EXPECT_EQ(doc->phase(), project::ProjectPhase::Closed);
  EXPECT_EQ(disposed, 1);
  EXPECT_EQ(clipIds(onDisk()), std::vector<std::string>{"c1"});
}

TEST_F(EngineTest, DiscardingAFailedCloseWritesNothing) {
  onDispose = [this](project::ProjectDocument& d) -> Task<void> {
    project::TeardownHooks hooks;
    hooks.cancelWriteRecovery = cancelWriteRecovery;
    co_await project::teardownProject(d, store(), hooks);
  };
  apply("add", appendClip("c1"));
  h.advance(AUTOSAVE_DELAY_MS);
  fs->failOn("writeTextFile", "timeline");
  apply("add", appendClip("c2"));
  auto closing = doc->close();
  h.advance(200);
  ASSERT_FALSE(h.get(closing).ok);

  // An autosave of the unsaved edit is between its retries when the folder comes back and the
  // user discards.
  rearmTimelinePersist(store(), doc);
  h.settle();
  fs->clearFailures();
  auto discarded = doc->discardClose();
  h.advance(edit::RECOVERY_MS * 2);
  ASSERT_TRUE(discarded.ready());
  EXPECT_EQ(doc->phase(), project::ProjectPhase::Closed);
  EXPECT_EQ(disposed, 1);
  EXPECT_EQ(clipIds(onDisk()), std::vector<std::string>{"c1"});
  EXPECT_FALSE(tempLeft());
}

TEST_F(EngineTest, EditsAfterTheCloseBeganAreNotWritten) {
  apply("add", appendClip("c1"));
  auto closing = doc->close();
  EXPECT_EQ(h.get(applyOp(store(), "add_clip", appendClip("late")))["error"],
            "add_clip: not written — the project was closed");
  EXPECT_FALSE(h.get(replaceTimeline(store(), timeline::emptyTimeline())));
  EXPECT_TRUE(h.get(closing).ok);

  // A stopped tool call and a superseded one say what happened.
  EXPECT_EQ(notWrittenText("x", std::make_exception_ptr(MutationAbortedError("a"))),
            "x: not written — the edit was stopped before it ran");
  EXPECT_EQ(notWrittenText("x", std::make_exception_ptr(MutationConflictError("c"))),
            "x: not written — it was superseded by a newer change or chat branch");
}

TEST_F(EngineTest, AClosedSessionsLateWriteIsAbandoned) {
  // The session ends while the autosave is between its temporary file and the rename.
  fs->beforeOp = [this](const std::string& op, const std::string& path) {
    if (op == "writeTextFile" && path.find(".tmp-") != std::string::npos) {
      endProjectSession(dir);
    }
  };
  const auto before = fs->fileText(dir + "/internals/timeline.json");
  apply("add", appendClip("c1"));
  h.advance(AUTOSAVE_DELAY_MS);
  fs->beforeOp = nullptr;
  EXPECT_EQ(fs->fileText(dir + "/internals/timeline.json"), before);
  EXPECT_FALSE(tempLeft());
  EXPECT_EQ(events.back(), "save-failed");
  // No retry for a session that has ended.
  h.advance(1000);
  EXPECT_EQ(fs->fileText(dir + "/internals/timeline.json"), before);
}

TEST_F(EngineTest, StarterTimelineAndLoading) {
  const std::string other = dir + "_new";
  fs->putDir(other);
  ProjectStoreAccess fresh(other, fs);
  auto seeded = h.get(ensureStarterTimeline(fresh));
  ASSERT_EQ(seeded.tracks.size(), 2u);
  EXPECT_EQ(*seeded.tracks[0].id, "v1");
  EXPECT_EQ(*seeded.tracks[1].id, "a1");
  EXPECT_TRUE(fs->hasFile(other + "/internals/timeline.json"));

  // Unreadable JSON: four attempts, 15/30/45 ms apart, and the file is never seeded over.
  fs->putFile(other + "/internals/timeline.json", "{not json");
  auto failing = ensureStarterTimeline(fresh);
  h.settle();
  EXPECT_FALSE(failing.ready());
  h.advance(90);
  EXPECT_TRUE(failing.failed());
  EXPECT_EQ(fs->fileText(other + "/internals/timeline.json"), "{not json");
  EXPECT_EQ(fs->calls("readTextFile") >= 4, true);

  fs->putFile(other + "/internals/timeline.json", "[1,2]");
  EXPECT_EQ(h.errorOf(ensureStarterTimeline(fresh)),
            "timeline.json is not a timeline object; refusing to overwrite it");

  // Read again while no edit has made a session: a file changed from outside is read as it is
  // now, even at the same length, and one that stops being an object is refused.
  Timeline two = timeline::emptyTimeline();
  two.tracks = timeline::starterTracks();
  auto readNow = [&] { return h.get(h.start(loadTimeline(fresh))); };
  for (const char* id : {"v7", "v8", "v7"}) {
    two.tracks[0].id = id;
    fs->putFile(other + "/internals/timeline.json", timeline::writeTimelineText(two));
    EXPECT_EQ(*readNow().tracks[0].id, id);
  }
  fs->putFile(other + "/internals/timeline.json", "[1,2]");
  EXPECT_EQ(h.errorOf(h.start(loadTimeline(fresh))),
            "timeline.json is not a timeline object; bootstrap the timeline first.");

  // A superseded activation does not write.
  const std::string third = dir + "_third";
  h.get(ensureStarterTimeline(ProjectStoreAccess(third, fs), [] { return false; }));
  EXPECT_FALSE(fs->hasFile(third + "/internals/timeline.json"));
}

}  // namespace
}  // namespace rk::edit

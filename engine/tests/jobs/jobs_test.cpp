// The job ledger (internals/jobs.json), completion notes and background generations, on a real
// project folder with the project runtime and a fake clock driven from the test's thread.
#include <gtest/gtest.h>

#include "../media/project_fixture.h"
#include "jobs/generation.h"
#include "jobs/ledger.h"
#include "jobs/notes.h"
#include "project/coordinator.h"
#include "store/session.h"
#include "tools/index/pending_media.h"

namespace rk::jobs {
namespace {

using rk::testing::filesWithBytes;
using rk::testing::readFile;

struct JobsTest : rk::testing::ProjectFixture {
  void SetUp() override {
    ProjectFixture::SetUp();
    setPendingMedia(tools::libraryPendingMedia());
    forgetProjectJobsForTests();
    resetJobNotesForTests();
  }
  void TearDown() override {
    resetJobNotesForTests();
    forgetProjectJobsForTests();
    ProjectFixture::TearDown();
  }

  std::shared_ptr<JobLedger> ledger() { return run(openProjectJobs(store())); }
  Json ledgerFile() { return Json::parse(readFile(dir + "/internals/jobs.json")); }
  Json recordOf(const std::string& id) {
    const Json file = ledgerFile();
    for (const auto& r : file["jobs"])
      if (r["id"] == id) return r;
    return nullptr;
  }

  // A paid call the test answers: it waits for its gate, then returns `outputs` (or throws).
  struct Call {
    project::Promise<project::Unit> gate;
    bool started = false;
    std::vector<GeneratedOutput> outputs;
    std::optional<std::string> error;
  };
  SubmitSpec spec(std::shared_ptr<Call> call, int count = 1) { return specAt(dir, call, count); }
  SubmitSpec specAt(const std::string& folder, std::shared_ptr<Call> call, int count = 1) {
    SubmitSpec s{ProjectStoreAccess(folder, fs)};
    s.tool = "generate_image";
    s.label = count == 1 ? "an image" : std::to_string(count) + " images";
    s.mediaKind = media::MediaKind::Image;
    s.count = count;
    s.filename = [](int i) { return "generated-" + std::to_string(i + 1) + ".png"; };
    s.run = [call]() -> Task<std::vector<GeneratedOutput>> {
      call->started = true;
      auto wait = call->gate.future().wait();
      co_await std::move(wait);
      if (call->error) throw std::runtime_error(*call->error);
      co_return call->outputs;
    };
    return s;
  }
  Bytes png() {
    rk::testing::makeImage(media + "/still.png");
    const std::string text = readFile(media + "/still.png");
    return Bytes(text.begin(), text.end());
  }
};

TEST_F(JobsTest, SlotsAreHandedOverInSubmissionOrder) {
  std::vector<std::shared_ptr<Call>> calls;
  for (int i = 0; i < 5; ++i) {
    calls.push_back(std::make_shared<Call>());
    run(submitGeneration(spec(calls.back())));
  }
  h.settle();
  auto started = [&] {
    std::string s;
    for (auto& c : calls) s += c->started ? '1' : '0';
    return s;
  };
  EXPECT_EQ(started(), "11100");
  calls[0]->gate.resolve({});
  h.settle();
  EXPECT_EQ(started(), "11110");
  // A sixth submitted meanwhile queues behind the fifth.
  calls.push_back(std::make_shared<Call>());
  run(submitGeneration(spec(calls.back())));
  calls[2]->gate.resolve({});
  h.settle();
  EXPECT_EQ(started(), "111110");
  calls[1]->gate.resolve({});
  h.settle();
  EXPECT_EQ(started(), "111111");
  for (auto& c : calls) c->gate.resolve({});
  h.settle();
  EXPECT_TRUE(whenGenerationsSettle().ready());
  EXPECT_EQ(generationSlots().running(), 0);
}

TEST_F(JobsTest, PartialAnswerLandsWhatCameAndSettlesDoneWithTheFailure) {
  auto call = std::make_shared<Call>();
  call->outputs.push_back({png(), ".png", {{"seed", 7}}});
  const SubmitResult r = run(submitGeneration(spec(call, 2)));
  ASSERT_EQ(r.mediaRefs.size(), 2u);
  EXPECT_EQ(row(r.mediaRefs[0])["status"], "generating");
  EXPECT_EQ(recordOf(r.jobId)["status"], "running");
  EXPECT_EQ(recordOf(r.jobId)["kind"], "generation");

  call->gate.resolve({});
  h.settle();
  EXPECT_FALSE(row(r.mediaRefs[0]).contains("status"));
  EXPECT_EQ(row(r.mediaRefs[0])["source"]["seed"], 7);
  EXPECT_EQ(row(r.mediaRefs[1])["status"], "failed");
  EXPECT_EQ(row(r.mediaRefs[1])["error"], "the model returned no output");
  const Json rec = recordOf(r.jobId);
  EXPECT_EQ(rec["status"], "done");
  EXPECT_EQ(rec["media_refs"], Json::array({r.mediaRefs[0]}));
  EXPECT_EQ(rec["error"], r.mediaRefs[1] + ": the model returned no output");
  EXPECT_TRUE(rec.contains("ended_at"));

  // The note waits for the gathering window.
  std::vector<std::vector<SettledJob>> delivered;
  registerJobSink(dir, {[] { return true; }, [&](auto notes) { delivered.push_back(notes); }});
  EXPECT_TRUE(delivered.empty());
  h.advance(SETTLE_WINDOW_MS);
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0][0].toJson(),
            (Json{{"id", r.jobId},
                  {"tool", "generate_image"},
                  {"label", "2 images"},
                  {"status", "done"},
                  {"media_refs", Json::array({r.mediaRefs[0]})},
                  {"error", r.mediaRefs[1] + ": the model returned no output"}}));
}

TEST_F(JobsTest, FailedCallFailsPlaceholdersRecordAndNote) {
  auto call = std::make_shared<Call>();
  call->error = "quota exceeded";
  const SubmitResult r = run(submitGeneration(spec(call)));
  call->gate.resolve({});
  h.settle();
  EXPECT_EQ(row(r.mediaRefs[0])["status"], "failed");
  EXPECT_EQ(row(r.mediaRefs[0])["error"], "quota exceeded");
  EXPECT_EQ(recordOf(r.jobId)["status"], "failed");
  EXPECT_EQ(recordOf(r.jobId)["error"], "quota exceeded");
  ASSERT_EQ(pendingJobNotes(dir).size(), 1u);
  EXPECT_EQ(pendingJobNotes(dir)[0].error, "quota exceeded");
}

TEST_F(JobsTest, GenerationLandingAfterCloseIsSettledAndFinishedNextLaunch) {
  auto call = std::make_shared<Call>();
  call->outputs.push_back({png(), {}, nullptr});
  const SubmitResult r = run(submitGeneration(spec(call)));
  const std::string id = r.mediaRefs[0];
  endProjectSession(dir);  // the project closes while the call runs
  call->gate.resolve({});
  h.settle();
  // Bytes on disk, row still generating, record settled rather than left running.
  EXPECT_TRUE(std::filesystem::exists(dir + "/" + row(id)["path"].get<std::string>()));
  EXPECT_EQ(row(id)["status"], "generating");
  EXPECT_EQ(recordOf(r.jobId)["status"], "done");
  EXPECT_EQ(recordOf(r.jobId)["media_refs"], Json::array({id}));

  // Reopening in the same launch does not finish it; the next launch's first opening does.
  EXPECT_EQ(ledger()->find(r.jobId)->status, "done");
  EXPECT_EQ(row(id)["status"], "generating");
  forgetProjectJobsForTests();
  resetAppSessionForTests();
  ledger();
  EXPECT_FALSE(row(id).contains("status"));
}

TEST_F(JobsTest, RunningRecordsOfAnEarlierLaunchAreInterrupted) {
  auto first = ledger();
  const std::string live = run(first->begin({"export", "export", "the export a.mp4", {}}));
  const std::string finished = run(first->begin({"export", "export", "the export b.mp4", {}}));
  EXPECT_TRUE(run(first->settle(finished, {"done", {}, {}})));
  EXPECT_FALSE(run(first->settle(finished, {"failed", "late", {}})));
  EXPECT_FALSE(run(first->settle("no-such-job", {"done", {}, {}})));

  // The same launch reopening sees the same live record.
  EXPECT_EQ(ledger()->find(live)->status, "running");

  forgetProjectJobsForTests();
  resetAppSessionForTests();
  h.advance(5000);
  auto next = ledger();
  EXPECT_EQ(next->find(live)->status, "interrupted");
  EXPECT_EQ(next->find(live)->error, std::string(INTERRUPTED_ERROR));
  EXPECT_EQ(recordOf(live)["ended_at"], h.clock.nowMs());
  EXPECT_EQ(recordOf(finished)["status"], "done");
  EXPECT_FALSE(recordOf(finished).contains("error"));
  EXPECT_EQ(ledgerFile()["version"], 1);
}

// A ledger that cannot be read as it is keeps its bytes aside before anything writes over them:
// one that is not a ledger at all is moved aside and the ledger starts empty; rows this version
// cannot write back as they are keep a copy, and the rows it can read stay.
TEST_F(JobsTest, ALedgerOfTheWrongShapeIsKeptAside) {
  const std::string done =
      R"({"id":"j1","kind":"export","tool":"export","label":"","status":"done","started_at":1,)"
      R"("ended_at":2,"session":"s"})";
  enum Kept { Whole, Moved, Copied };
  struct Case {
    std::string text;
    std::vector<std::string> ids;  // the records read
    Kept kept;
  } cases[] = {
      {"{not json", {}, Moved},
      {"", {}, Moved},
      {"[]", {}, Moved},
      {"null", {}, Moved},
      {R"({"jobs":{"j1":1}})", {}, Moved},
      {R"({"jobs":[)" + done + "]}", {"j1"}, Whole},
      {R"({"jobs":[5,)" + done + "]}", {"j1"}, Copied},
      {R"({"jobs":[{"id":"j2","status":"done","started_at":"yesterday"},)" + done + "]}",
       {"j2", "j1"},
       Copied},
      {R"({"jobs":[{"id":"j3","status":"done","started_at":1e300},)" + done + "]}",
       {"j3", "j1"},
       Copied},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    forgetProjectJobsForTests();
    for (const auto& e : std::filesystem::directory_iterator(dir + "/internals")) {
      if (e.path().filename().string().rfind("jobs.json", 0) == 0)
        std::filesystem::remove(e.path());
    }
    rk::testing::writeFile(dir + "/internals/jobs.json", c.text);
    std::vector<std::string> ids;
    for (const auto& r : ledger()->records()) ids.push_back(r.id);
    EXPECT_EQ(ids, c.ids);
    std::vector<std::string> aside;
    for (const auto& e : std::filesystem::directory_iterator(dir + "/internals")) {
      if (e.path().filename().string().rfind("jobs.json.corrupt-", 0) == 0) {
        aside.push_back(readFile(e.path().string()));
      }
    }
    EXPECT_EQ(aside,
              c.kept == Whole ? std::vector<std::string>{} : std::vector<std::string>{c.text});
    EXPECT_EQ(std::filesystem::exists(dir + "/internals/jobs.json"), c.kept != Moved);
  }
}

TEST_F(JobsTest, PruningKeepsRunningAndTheFiftyNewestTerminal) {
  std::vector<JobRecord> records;
  for (int i = 0; i < 60; ++i)
    records.push_back(
        {"t" + std::to_string(i), "export", "export", "", "done", {}, {}, i, i + 100});
  records.push_back({"r1", "export", "export", "", "running", {}, {}, 5, {}});
  records.push_back({"r2", "export", "export", "", "running", {}, {}, 6, {}});
  const auto kept = pruneRecords(records);
  ASSERT_EQ(kept.size(), 52u);
  EXPECT_EQ(kept[0].id, "r1");
  EXPECT_EQ(kept[1].id, "r2");
  EXPECT_EQ(kept[2].id, "t59");
  EXPECT_EQ(kept[51].id, "t10");
}

TEST_F(JobsTest, NotesAreGatheredFromTheFirstAndWaitForAnIdleSink) {
  bool idle = true;
  std::vector<std::vector<SettledJob>> delivered;
  registerJobSink(dir, {[&] { return idle; }, [&](auto notes) { delivered.push_back(notes); }});
  for (int i = 0; i < 3; ++i) {
    notifyJobSettled(dir, {"j" + std::to_string(i), "export", "x", "done", {}, {}, {}});
    if (i < 2) h.advance(500);
  }
  h.advance(499);
  EXPECT_TRUE(delivered.empty());
  h.advance(1);
  ASSERT_EQ(delivered.size(), 1u);  // about 1.5 s after the first, all three at once
  EXPECT_EQ(delivered[0].size(), 3u);

  // A completion during a turn is delivered only when the turn ends (the chat re-attaches).
  idle = false;
  notifyJobSettled(dir, {"j3", "export", "x", "failed", {}, {}, "boom"});
  h.advance(SETTLE_WINDOW_MS);
  EXPECT_EQ(delivered.size(), 1u);
  EXPECT_EQ(pendingJobNotes(dir).size(), 1u);
  idle = true;
  registerJobSink(dir, {[&] { return idle; }, [&](auto notes) { delivered.push_back(notes); }});
  ASSERT_EQ(delivered.size(), 2u);
  EXPECT_EQ(delivered[1][0].id, "j3");
  EXPECT_TRUE(pendingJobNotes(dir).empty());
}

// A generation begun before a Save As and answered after it lands in the folder the project moved
// to (bytes, ready row, settled record, note), whether the answer comes while the copy is still
// being made or once the move has settled; a note that waited at the old folder goes along; the
// folder left behind stays exactly as the Save As copied it.
TEST_F(JobsTest, WorkSpanningASaveAsLandsWhereTheProjectLives) {
  for (const bool answeredDuringCopy : {true, false}) {
    SCOPED_TRACE(answeredDuringCopy ? "answered during the copy" : "answered after the move");
    const std::string tag = answeredDuringCopy ? "during" : "after";
    const std::string from = scratch / ("projects/from_" + tag);
    const std::string to = scratch / ("saved/" + tag);
    std::filesystem::copy(dir, from, std::filesystem::copy_options::recursive);
    std::filesystem::create_directories(scratch / "saved");
    auto call = std::make_shared<Call>();
    call->outputs.push_back({png(), ".png", nullptr});
    const SubmitResult r = run(submitGeneration(specAt(from, call)));
    const std::string id = r.mediaRefs[0];
    notifyJobSettled(from, {"earlier", "export", "the export a.mp4", "done", {}, {}, {}});

    // The Save As: the folder is held while it is copied, then the list names the copy.
    std::optional<project::ClosingHold> saving(std::in_place, from);
    std::filesystem::copy(from, to, std::filesystem::copy_options::recursive);
    if (answeredDuringCopy) {
      call->gate.resolve({});
      h.settle();
    }
    markProjectDirMoved(from, to);
    const auto leftBehind = filesWithBytes(from);
    saving.reset();
    call->gate.resolve({});
    h.settle();

    const ProjectStoreAccess moved(to, fs);
    const Json c = library::readCatalog(moved);
    const Json* landed = library::findRow(c, id);
    ASSERT_NE(landed, nullptr);
    EXPECT_FALSE(landed->contains("status")) << landed->dump();
    EXPECT_TRUE(std::filesystem::exists(to + "/" + (*landed)["path"].get<std::string>()));
    const Json records = Json::parse(readFile(to + "/internals/jobs.json"))["jobs"];
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["status"], "done");
    EXPECT_EQ(filesWithBytes(from), leftBehind);

    std::vector<std::string> delivered;
    registerJobSink(to, {[] { return true; },
                         [&](std::vector<SettledJob> notes) {
                           for (const auto& n : notes) delivered.push_back(n.id);
                         }});
    h.advance(SETTLE_WINDOW_MS);
    EXPECT_EQ(delivered, (std::vector<std::string>{"earlier", r.jobId}));
    EXPECT_TRUE(pendingJobNotes(from).empty());
  }
}

// A Duplicate copies a generation's "generating" row and running record, which only the original
// will ever finish: the copy says so (row and record failed with the sentence), and the original
// still lands.
TEST_F(JobsTest, ACopysJobsStillRunningInTheOriginalAreSaidToFinishThere) {
  auto call = std::make_shared<Call>();
  call->outputs.push_back({png(), ".png", nullptr});
  const SubmitResult r = run(submitGeneration(spec(call)));
  const std::string id = r.mediaRefs[0];
  const std::string copy = scratch / "projects/copy_def456";
  std::filesystem::copy(dir, copy, std::filesystem::copy_options::recursive);
  run(releaseJobsOfCopy(ProjectStoreAccess(copy, fs)));

  const ProjectStoreAccess copied(copy, fs);
  const Json c = library::readCatalog(copied);
  ASSERT_NE(library::findRow(c, id), nullptr);
  EXPECT_EQ((*library::findRow(c, id))["status"], "failed");
  EXPECT_EQ((*library::findRow(c, id))["error"], COPIED_JOB_ERROR);
  const Json copyRecords = Json::parse(readFile(copy + "/internals/jobs.json"))["jobs"];
  ASSERT_EQ(copyRecords.size(), 1u);
  EXPECT_EQ(copyRecords[0]["status"], "failed");
  EXPECT_EQ(copyRecords[0]["error"], COPIED_JOB_ERROR);

  const auto copyBefore = filesWithBytes(copy);
  call->gate.resolve({});
  h.settle();
  EXPECT_FALSE(row(id).contains("status"));
  EXPECT_EQ(recordOf(r.jobId)["status"], "done");
  EXPECT_EQ(filesWithBytes(copy), copyBefore);
}

// The process keeps one ledger per folder, but not across projects: one made where a deleted
// project was starts from its own file.
TEST_F(JobsTest, AProjectMadeWhereOneWasDeletedKeepsOnlyItsOwnRecords) {
  const std::string first = run(ledger()->begin({"export", "export", "the export first.mp4", {}}));
  run(ledger()->settle(first, {"done", {}, {}}));
  std::filesystem::remove_all(dir);
  markProjectDirDead(dir);
  std::filesystem::create_directories(dir + "/internals");
  reviveProjectDir(dir);
  EXPECT_TRUE(ledger()->records().empty());
  const std::string second =
      run(ledger()->begin({"export", "export", "the export second.mp4", {}}));
  const Json records = ledgerFile()["jobs"];
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["id"], second);
}

// Notes wait at their folder for the project's conversation, and only for that project: one
// deleted there, or saved elsewhere and its folder given to another project, leaves nothing for
// the next project made in the folder, while a project saved elsewhere takes its notes along.
TEST_F(JobsTest, NotesWaitForTheirOwnProjectOnly) {
  struct Row {
    const char* what;
    std::function<void(const std::string& folder, const std::string& elsewhere)> transition;
    bool windowEndsFirst;
    bool deliveredAtFolder;
    bool deliveredElsewhere;
    bool folderHoldsAProject = true;
  };
  const auto deleteAndMakeAnew = [](const std::string& folder, const std::string&) {
    markProjectDirDead(folder);
    reviveProjectDir(folder);
  };
  const auto saveElsewhere = [](const std::string& folder, const std::string& elsewhere) {
    markProjectDirMoved(folder, elsewhere);
  };
  const auto saveElsewhereAndReuse = [](const std::string& folder, const std::string& elsewhere) {
    markProjectDirMoved(folder, elsewhere);
    reviveProjectDir(folder);
  };
  const std::vector<Row> rows = {
      {"closed and opened again", [](const std::string&, const std::string&) {}, false, true,
       false},
      {"closed and opened again, after the window", [](const std::string&, const std::string&) {},
       true, true, false},
      {"deleted, a new project made there", deleteAndMakeAnew, false, false, false},
      {"deleted, a new project made there, after the window", deleteAndMakeAnew, true, false,
       false},
      {"saved elsewhere", saveElsewhere, false, false, true, false},
      {"saved elsewhere, after the window", saveElsewhere, true, false, true, false},
      {"saved elsewhere, another project saved into the folder", saveElsewhereAndReuse, true, false,
       false},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string folder = scratch / ("notes/f" + std::to_string(n));
    const std::string elsewhere = scratch / ("notes/e" + std::to_string(n));
    ++n;
    // Settled while the project was closed: no conversation takes the note yet.
    notifyJobSettled(folder, {"job", "export", "the export a.mp4", "done", {}, {}, {}});
    row.transition(folder, elsewhere);
    if (row.windowEndsFirst) h.advance(SETTLE_WINDOW_MS);
    std::vector<std::string> atFolder, atElsewhere;
    registerJobSink(folder, {[] { return true; },
                             [&](std::vector<SettledJob> notes) {
                               for (const auto& j : notes) atFolder.push_back(j.id);
                             }});
    registerJobSink(elsewhere, {[] { return true; },
                                [&](std::vector<SettledJob> notes) {
                                  for (const auto& j : notes) atElsewhere.push_back(j.id);
                                }});
    h.advance(SETTLE_WINDOW_MS);
    EXPECT_EQ(atFolder.size(), row.deliveredAtFolder ? 1u : 0u);
    EXPECT_EQ(atElsewhere.size(), row.deliveredElsewhere ? 1u : 0u);

    // A note of the project that lives in the folder now reaches its conversation.
    if (row.folderHoldsAProject) {
      notifyJobSettled(folder, {"later", "export", "the export b.mp4", "done", {}, {}, {}});
      h.advance(SETTLE_WINDOW_MS);
      ASSERT_FALSE(atFolder.empty());
      EXPECT_EQ(atFolder.back(), "later");
    }
    unregisterJobSink(folder);
    unregisterJobSink(elsewhere);
  }
}

// A generation whose project was deleted, or saved elsewhere with its folder given to another
// project, before the answer came writes nothing into the project now in that folder and wakes
// none of its conversation, whether the call brought media or failed.
TEST_F(JobsTest, WorkOfAProjectThatLivesNowhereLeavesTheNextProjectAlone) {
  struct Row {
    const char* what;
    bool savedElsewhere;
    bool callFails;
  };
  const std::vector<Row> rows = {{"deleted, answered", false, false},
                                 {"deleted, failed", false, true},
                                 {"saved elsewhere and reused, answered", true, false},
                                 {"saved elsewhere and reused, failed", true, true}};
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string folder = scratch / ("gone/p" + std::to_string(n));
    const std::string elsewhere = scratch / ("gone/e" + std::to_string(n));
    ++n;
    std::filesystem::create_directories(scratch / "gone");
    std::filesystem::copy(dir, folder, std::filesystem::copy_options::recursive);
    auto call = std::make_shared<Call>();
    call->outputs.push_back({png(), ".png", nullptr});
    if (row.callFails) call->error = "the service is down";
    run(submitGeneration(specAt(folder, call)));

    if (row.savedElsewhere) {
      std::filesystem::copy(folder, elsewhere, std::filesystem::copy_options::recursive);
      markProjectDirMoved(folder, elsewhere);
    } else {
      markProjectDirDead(folder);
    }
    // Another project is made in the folder.
    std::filesystem::remove_all(folder);
    std::filesystem::copy(dir, folder, std::filesystem::copy_options::recursive);
    reviveProjectDir(folder);
    const auto next = filesWithBytes(folder);
    std::vector<std::string> woken;
    registerJobSink(folder, {[] { return true; },
                             [&](std::vector<SettledJob> notes) {
                               for (const auto& j : notes) woken.push_back(j.id);
                             }});

    call->gate.resolve({});
    h.settle();
    h.advance(SETTLE_WINDOW_MS);
    EXPECT_EQ(filesWithBytes(folder), next);
    EXPECT_TRUE(woken.empty());
    unregisterJobSink(folder);
  }
}

}  // namespace
}  // namespace rk::jobs

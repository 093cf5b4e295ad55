/*
 * Exercises the document registry end to end: sharing one open, closing during an open, failed
 * closes, folder lookup, and the autosave and job helpers. The fixture installs the fake runtime
 * through the harness, then builds a registry whose children read their behaviour from shared
 * state that the tests change between steps. Calls return futures, and the harness runs the queued
 * work when a test settles or gets a value. So checks made before the next settle show what a call
 * did on its own, and the order of those two matters in several tests.
 */
#include "project/registry.h"

#include <gtest/gtest.h>

#include "harness.h"
#include "project/open_documents.h"

namespace rk::project {
namespace {

using testing::Harness;

// Children whose open and transcript save the test controls.
struct Fake {
  // Calls received by the children's open and dispose. They tell a shared session from a rebuilt
  // one, and a failed close from a finished one.
  int opens = 0, disposes = 0;
  bool saveOk = true;
  // While set, open waits on this promise, which lets a test act in the middle of an open. Empty
  // means open completes without waiting.
  std::optional<Promise<Unit>> openGate;
};

struct RegistryTest : ::testing::Test {
  Harness h;
  Fake fake;
  // Declared after h, so the runtime is installed before the registry is created. The children
  // read fake when they run, not when they are built, so changing saveOk affects the next close of
  // a document that is already open.
  std::shared_ptr<ProjectDocumentRegistry> reg = ProjectDocumentRegistry::create(
      [](const ProjectId& id) { return "/data/projects/" + id; },
      [this](const ProjectId&) {
        ProjectChildren c;
        c.open = [this](ChildContext) -> Task<OpenOutcome> {
          ++fake.opens;
          if (fake.openGate) co_await fake.openGate->future().wait();
          co_return OpenOutcome::Loaded;
        };
        c.saveTranscript = [this](ChildContext) -> Task<bool> { co_return fake.saveOk; };
        c.dispose = [this](ChildContext) -> Task<void> {
          ++fake.disposes;
          co_return;
        };
        return c;
      },
      [](const ProjectId&) { return ProjectDocumentOpts{}; });

  void SetUp() override {
    // Uses getAuthority() rather than get(), so a document that is still closing is found too.
    setOpenDocumentResolver([this](const ProjectId& id) { return reg->getAuthority(id); });
  }
  // The resolver captures this fixture, so it is cleared before the fixture is destroyed.
  void TearDown() override { setOpenDocumentResolver({}); }
};

TEST_F(RegistryTest, ConcurrentOpensShareOneDocument) {
  fake.openGate.emplace();
  auto a = reg->open("abc_12ab34");
  auto b = reg->open("abc_12ab34");
  h.settle();
  fake.openGate->resolve(Unit{});
  auto doc = h.get(a);
  EXPECT_EQ(h.get(b), doc);
  EXPECT_EQ(fake.opens, 1);
  EXPECT_EQ(reg->get("abc_12ab34"), doc);
  EXPECT_EQ(h.get(reg->open("abc_12ab34")), doc);
}

TEST_F(RegistryTest, ACloseDuringAnOpenTearsItDownAndAReopenIsFresh) {
  fake.openGate.emplace();
  auto opening = reg->open("p");
  h.settle();
  // The close is requested while open still waits on the gate, so it has to deal with a document
  // that was never published.
  auto closing = reg->close("p");
  fake.openGate->resolve(Unit{});
  EXPECT_TRUE(h.get(closing).ok);
  EXPECT_EQ(fake.disposes, 1);
  EXPECT_EQ(reg->get("p"), nullptr);
  // The caller of open() still receives its document, but it is already Closed.
  auto unpublished = h.get(opening);
  EXPECT_EQ(unpublished->phase(), ProjectPhase::Closed);

  // open, close, open: the second open waits for the teardown and builds a new session.
  fake.openGate.reset();
  auto first = h.get(reg->open("p"));
  // Neither the close nor the reopen is awaited here, so the reopen arrives while the teardown is
  // pending.
  auto closed = reg->close("p");
  auto again = reg->open("p");
  auto second = h.get(again);
  EXPECT_TRUE(h.get(closed).ok);
  EXPECT_NE(first->sessionId(), second->sessionId());
  EXPECT_EQ(first->phase(), ProjectPhase::Closed);
  EXPECT_EQ(reg->get("p"), second);
}

TEST_F(RegistryTest, AFailedCloseIsRetainedUntilRetryDiscardOrCancel) {
  auto doc = h.get(reg->open("p"));
  // A transcript save that answers false fails the close before dispose. The document stays
  // reachable, and open() hands back the same one instead of building another.
  fake.saveOk = false;
  EXPECT_FALSE(h.get(reg->close("p")).ok);
  EXPECT_EQ(reg->get("p"), doc);
  EXPECT_EQ(reg->firstCloseFailed(), doc);
  EXPECT_EQ(h.get(reg->open("p")), doc);
  EXPECT_EQ(fake.disposes, 0);

  reg->cancelClose("p");
  EXPECT_EQ(doc->phase(), ProjectPhase::Open);
  EXPECT_EQ(doc->gate()->currentRevision(), 0u);
  EXPECT_FALSE(doc->gate()->closing());

  fake.saveOk = false;
  auto failing = reg->close("p");
  // Asked for while the close is still running, so its answer includes that close's failure.
  auto idleAfter = reg->whenIdle();
  EXPECT_FALSE(h.get(idleAfter).ok);
  EXPECT_FALSE(h.get(failing).ok);
  // saveOk is still false, so discarding gets past the save that failed and disposes once.
  h.get(reg->discardClose("p"));
  EXPECT_EQ(doc->phase(), ProjectPhase::Closed);
  EXPECT_EQ(reg->get("p"), nullptr);
  EXPECT_EQ(fake.disposes, 1);
}

TEST_F(RegistryTest, ACloseStartsAtOnceAndTheClosingDocumentStaysTheAuthority) {
  auto doc = h.get(reg->open("p"));
  auto closing = reg->close("p");
  // No longer open for the interface, but commits still meet its (closed) gate.
  EXPECT_EQ(reg->get("p"), nullptr);
  EXPECT_EQ(reg->getAuthority("p"), doc);
  // Nothing has settled since close(), so the gate was closed by the call itself.
  EXPECT_TRUE(doc->gate()->closing());
  EXPECT_TRUE(h.get(closing).ok);
  EXPECT_EQ(reg->getAuthority("p"), nullptr);
}

TEST_F(RegistryTest, FolderLookupChecksTheDocumentsOwnFolder) {
  auto doc = h.get(reg->open("abc_12ab34"));
  EXPECT_EQ(openDocumentByDir("/data/projects/abc_12ab34"), doc);
  EXPECT_EQ(openDocumentByDir("/data/projects/abc_12ab34/"), doc);
  // A folder that merely ends in an open project's id is not that project.
  EXPECT_EQ(openDocumentByDir("/elsewhere/abc_12ab34"), nullptr);
  EXPECT_EQ(openDocumentByDir("/"), nullptr);
}

TEST_F(RegistryTest, DocumentCloseEdgeCases) {
  // onBeginClose throwing fails the close without disposing; dispose throwing still closes.
  ProjectChildren children;
  int disposes = 0;
  children.open = [](ChildContext) -> Task<OpenOutcome> { co_return OpenOutcome::Loaded; };
  // The co_return after the throw makes this lambda a coroutine. The exception therefore lands in
  // the Task instead of escaping from the call.
  children.dispose = [&disposes](ChildContext) -> Task<void> {
    ++disposes;
    throw std::runtime_error("teardown broke");
    co_return;
  };
  std::vector<std::string> reported;
  ProjectDocumentOpts opts;
  bool failBegin = true;
  opts.onBeginClose = [&failBegin](const ProjectId&) {
    if (failBegin) throw std::runtime_error("fence");
  };
  opts.onDisposeFailed = [&reported](const ProjectId&, const std::string& e) {
    reported.push_back(e);
  };
  auto doc = ProjectDocument::create("d", "/data/projects/d", children, opts);
  EXPECT_EQ(h.get(doc->open()), OpenOutcome::Loaded);
  EXPECT_FALSE(h.get(doc->close()).ok);
  EXPECT_EQ(doc->phase(), ProjectPhase::CloseFailed);
  EXPECT_EQ(disposes, 0);
  failBegin = false;
  auto c1 = doc->close();
  auto c2 = doc->close();
  // A second close during the first joins it, which is why dispose runs only once below.
  EXPECT_TRUE(c1.sameAs(c2));
  EXPECT_TRUE(h.get(c1).ok);
  EXPECT_EQ(doc->phase(), ProjectPhase::Closed);
  EXPECT_EQ(reported, std::vector<std::string>{"teardown broke"});
  EXPECT_EQ(disposes, 1);

  // A final save that never finishes ends as a failed close after the bounded wait.
  ProjectChildren quiet;
  quiet.open = children.open;
  auto stuck = ProjectDocument::create("s", "/data/projects/s", quiet, {});
  h.get(stuck->open());
  Promise<Unit> never;
  stuck->autosave().schedule([never]() -> Task<void> { co_await never.future().wait(); });
  auto closing = stuck->close();
  // The wait runs on the fake clock: at 29,999 ms the close is still pending, and one more
  // millisecond makes 30,000 and fails it.
  h.advance(29'999);
  EXPECT_FALSE(closing.ready());
  h.advance(1);
  EXPECT_FALSE(h.get(closing).ok);
  EXPECT_EQ(stuck->phase(), ProjectPhase::CloseFailed);
  never.resolve(Unit{});
}

TEST_F(RegistryTest, AutosaveCoalescesAndJobsEndAtClose) {
  auto saver = AutosaveController::create(h.executor());
  Promise<Unit> first;
  std::vector<int> ran;
  saver->schedule([&ran, first]() -> Task<void> {
    ran.push_back(1);
    co_await first.future().wait();
  });
  h.settle();
  for (int n = 2; n <= 4; ++n) {
    saver->schedule([&ran, n]() -> Task<void> {
      ran.push_back(n);
      co_return;
    });
  }
  // Save 1 is still held by its promise, so 2, 3 and 4 were all scheduled behind it. Each replaces
  // the one before, leaving 1 and 4 to run, and the flush covers both.
  auto flushed = saver->flush();
  first.resolve(Unit{});
  h.settle();
  EXPECT_TRUE(flushed.ready());
  EXPECT_EQ(ran, (std::vector<int>{1, 4}));

  auto jobs = ProjectJobScope::create(h.executor());
  auto running = jobs->run<int>({"media.import"}, [](AbortSignalPtr signal) -> Task<int> {
    Promise<Unit> aborted;
    signal->onAbort([aborted]() mutable { aborted.resolve(Unit{}); });
    co_await aborted.future().wait();
    co_return 1;
  });
  // Lets the job start and register its abort handler before the scope closes.
  h.settle();
  auto closed = jobs->beginClose();
  EXPECT_TRUE(closed.ready());
  h.settle();
  // The body returned 1 normally, but it ended because of the abort, so it is recorded as
  // Cancelled.
  EXPECT_EQ(jobs->ended("job-1")->state, ProjectJobState::Cancelled);
  // The refusal is thrown by run() itself, not delivered through a future, so thrownBy can catch
  // it.
  EXPECT_EQ(testing::thrownBy([&] {
              jobs->run<int>({"index.sweep"}, [](AbortSignalPtr) -> Task<int> { co_return 0; });
            }),
            "cannot start index.sweep: the project is closing");
}

}  // namespace
}  // namespace rk::project

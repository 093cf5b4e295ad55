/*
 * Drives the queue that lets one change to a project run at a time, then the lock, close and
 * mutation calls that are keyed by folder path. The tests hold the front task on an unresolved
 * promise, settle the harness so the rest pile up behind it, check that state, then resolve the
 * promise and check the outcome. Refusals show up in two ways: a bad submission throws at the
 * call, while a change that was already queued fails through its future. The revision number ties
 * the gate tests together, since it moves only when a change marks itself committed.
 */
#include "project/gate.h"

#include <gtest/gtest.h>

#include "harness.h"
#include "project/coordinator.h"
#include "store/fake_fs.h"
#include "store/store.h"

namespace rk::project {
namespace {

using testing::Harness;
using testing::thrownBy;

struct GateTest : ::testing::Test {
  // Declared before the gate because members are built in order and the gate's initializer calls
  // h.executor().
  Harness h;
  std::shared_ptr<MutationGate> gate = MutationGate::create(h.executor(), "p1", "s1");

  // The session is fixed to "s1" to match the gate; a request naming another session is refused as
  // stale.
  MutationRequest req(std::string op, AbortSignalPtr signal = nullptr,
                      std::optional<MutationOrigin> origin = std::nullopt) {
    return {std::move(op), "s1", std::move(origin), std::move(signal)};
  }
};

// Parameters are taken by value so they live in the coroutine frame across the wait. The log is a
// raw pointer, so the test's vector must outlive every run.
Task<int> record(std::vector<std::string>* log, std::string name, Future<Unit> hold, bool commit,
                 bool fail, MutationContext ctx) {
  // Logged before the wait, so a ":start" entry shows the change was admitted even while it is
  // held. A failing change leaves no ":end".
  log->push_back(name + ":start");
  co_await hold.wait();
  if (fail) throw std::runtime_error(name + " failed");
  // Throws if the change was aborted or superseded in the meantime, so it has to come before
  // markCommitted or a refused change would still advance the revision.
  ctx.assertCanCommit();
  if (commit) ctx.markCommitted();
  log->push_back(name + ":end");
  co_return static_cast<int>(ctx.baseRevision);
}

TEST_F(GateTest, AdmitsInSubmissionOrderAndCountsOnlyCommittedChanges) {
  std::vector<std::string> log;
  Promise<Unit> hold;
  auto change = [&](std::string name, bool commit, bool fail) {
    return gate->run<int>(req(name), [&log, name, hold, commit, fail](MutationContext ctx) {
      return record(&log, name, hold.future(), commit, fail, std::move(ctx));
    });
  };
  auto a = change("a", true, false);
  auto b = change("b", false, true);   // throws: must not stop c
  auto c = change("c", false, false);  // a refusal without markCommitted
  auto d = change("d", true, false);
  h.settle();
  // All four are submitted, yet only a has begun; b, c and d wait for its lease.
  EXPECT_EQ(log, std::vector<std::string>{"a:start"});
  hold.resolve(Unit{});
  EXPECT_EQ(h.get(a), 0);
  EXPECT_EQ(h.errorOf(b), "b failed");
  // The returned number is the base revision each change saw: a starts at 0 and commits, making 1;
  // b throws and c does not commit, so c and d both see 1; d's commit makes 2.
  EXPECT_EQ(h.get(c), 1);
  EXPECT_EQ(h.get(d), 1);
  EXPECT_EQ(log, (std::vector<std::string>{"a:start", "a:end", "b:start", "c:start", "c:end",
                                           "d:start", "d:end"}));
  EXPECT_EQ(gate->currentRevision(), 2u);
  EXPECT_TRUE(gate->waitForIdle().ready());
}

TEST_F(GateTest, BeginCloseRejectsQueuedLetsTheRunningOneFinishAndRefusesLaterSubmissions) {
  std::vector<std::string> log;
  Promise<Unit> hold;
  auto change = [&](std::string name) {
    return gate->run<int>(req(name), [&log, name, hold](MutationContext ctx) {
      return record(&log, name, hold.future(), true, false, std::move(ctx));
    });
  };
  auto running = change("running");
  auto q1 = change("q1");
  auto q2 = change("q2");
  // Lets the first change take the lease, so that the close finds one running and two queued.
  h.settle();
  auto closed = gate->beginClose();
  EXPECT_TRUE(gate->beginClose().sameAs(closed));
  h.settle();
  EXPECT_EQ(h.errorOf(q1), "the project is closing");
  EXPECT_EQ(h.errorOf(q2), "the project is closing");
  EXPECT_FALSE(closed.ready());
  hold.resolve(Unit{});
  h.settle();
  EXPECT_TRUE(running.ready() && !running.failed());
  EXPECT_TRUE(closed.ready());
  EXPECT_EQ(gate->currentRevision(), 1u);
  // A submission after the close throws at the call itself, unlike q1 and q2, whose futures carry
  // the error.
  EXPECT_EQ(thrownBy([&] { change("late"); }), "cannot late: project p1 is closing");
}

TEST_F(GateTest, SubmissionAndCommitChecks) {
  // Signal raised before submission, origin superseded, stale session: refused before queuing.
  auto fired = makeAbortSignal();
  fired->abort();
  auto noop = [](MutationContext) -> Task<int> { co_return 0; };
  EXPECT_EQ(thrownBy([&] { gate->run<int>(req("t", fired), noop); }), "t aborted before admission");
  EXPECT_EQ(thrownBy([&] {
              gate->run<int>({"t", "other", std::nullopt, nullptr}, noop);
            }),
            "stale document session for t");

  bool current = true;
  // The predicate reads the local flag by reference, so flipping it supersedes the origin both at
  // submission and for changes already queued.
  auto originGate = MutationGate::create(h.executor(), "p1", "s1",
                                         [&](const MutationOrigin&) { return current; });
  MutationOrigin origin{"chat", 1, 7};
  current = false;
  EXPECT_EQ(thrownBy([&] { originGate->run<int>(req("t", nullptr, origin), noop); }),
            "superseded chat branch/execution for t");

  // Checked again at assertCanCommit: a signal that fires, or an execution replaced, while queued.
  current = true;
  std::vector<std::string> log;
  Promise<Unit> hold;
  auto signal = makeAbortSignal();
  auto first = originGate->run<int>(req("first"), [&log, hold](MutationContext ctx) {
    return record(&log, "first", hold.future(), true, false, std::move(ctx));
  });
  auto aborted = originGate->run<int>(req("tool", signal), [&log, hold](MutationContext ctx) {
    return record(&log, "tool", hold.future(), true, false, std::move(ctx));
  });
  auto superseded =
      originGate->run<int>(req("chat", nullptr, origin), [&log, hold](MutationContext ctx) {
        return record(&log, "chat", hold.future(), true, false, std::move(ctx));
      });
  h.settle();
  // Both refusals are triggered while "first" still holds the lease. It carries neither signal nor
  // origin, so it commits alone and the revision ends at 1.
  signal->abort();
  current = false;
  hold.resolve(Unit{});
  h.settle();
  EXPECT_FALSE(first.failed());
  EXPECT_EQ(h.errorOf(aborted), "tool aborted while queued");
  EXPECT_EQ(h.errorOf(superseded), "superseded chat branch/execution for chat");
  EXPECT_EQ(originGate->currentRevision(), 1u);
}

// Runs while holding the gate's lease, so the inner run must throw at once; an outer change that
// awaited a queued inner one would wait on itself forever.
Task<int> nested(std::shared_ptr<MutationGate> gate, std::string* error, MutationContext) {
  *error = thrownBy([&] {
    gate->run<int>({"inner", "s1", std::nullopt, nullptr},
                   [](MutationContext) -> Task<int> { co_return 0; });
  });
  co_return 1;
}

TEST_F(GateTest, AChangeAskingForItsOwnLeaseFailsAtOnce) {
  std::string error;
  auto outer = gate->run<int>(req("outer"), [this, &error](MutationContext ctx) {
    return nested(gate, &error, std::move(ctx));
  });
  EXPECT_EQ(h.get(outer), 1);
  EXPECT_NE(error.find("already holds the lease of project p1"), std::string::npos) << error;
  // Another task submitting while the lease is held still queues normally.
  EXPECT_FALSE(gate->busy());
}

Task<Unit> appendAfter(std::vector<int>* log, int n, Future<Unit> hold) {
  co_await hold.wait();
  // Appended before the throw, so 2 still appears in the log although its run fails, which shows
  // that 3 ran after the failure.
  log->push_back(n);
  if (n == 2) throw std::runtime_error("two failed");
  co_return Unit{};
}

Task<Unit> relock(std::string* error) {
  *error = thrownBy(
      [] { withProjectLock<Unit>("/data/locked", []() -> Task<Unit> { co_return Unit{}; }); });
  co_return Unit{};
}

// Begins a close from inside the folder's own lock, where the drain would have to wait for the
// very task that asks for it.
Task<Unit> closeInside(std::string* error) {
  *error = thrownBy([] { beginProjectClose("/data/locked"); });
  co_return Unit{};
}

TEST_F(GateTest, FolderLockRunsInOrderSurvivesFailuresAndRefusesReentry) {
  std::vector<int> log;
  Promise<Unit> hold;
  std::vector<Future<Unit>> runs;
  for (int n = 1; n <= 3; ++n) {
    // n is captured by value because the body may run after the loop has moved on; the log is
    // shared by reference.
    runs.push_back(withProjectLock<Unit>(
        "/data/locked/", [&log, n, hold] { return appendAfter(&log, n, hold.future()); }));
  }
  // Another key does not wait for this one.
  auto other = withProjectLock<Unit>("/data/other", []() -> Task<Unit> { co_return Unit{}; });
  h.settle();
  EXPECT_TRUE(other.ready());
  EXPECT_TRUE(log.empty());
  hold.resolve(Unit{});
  h.settle();
  EXPECT_EQ(log, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(h.errorOf(runs[1]), "two failed");
  EXPECT_FALSE(runs[2].failed());

  std::string error;
  h.get(withProjectLock<Unit>("/data/locked", [&error] { return relock(&error); }));
  EXPECT_NE(error.find("already held by this task"), std::string::npos) << error;

  // A close that cannot queue its drain does not leave the folder marked closing.
  h.get(withProjectLock<Unit>("/data/locked", [&error] { return closeInside(&error); }));
  EXPECT_NE(error.find("already held by this task"), std::string::npos) << error;
  EXPECT_FALSE(isProjectClosing("/data/locked"));
}

TEST_F(GateTest, ExecutorRefusesAFolderBeingClosedAndEndsItsSession) {
  auto fs = std::make_shared<FakeFs>();
  const std::string dir = "/data/projects/closing_1";
  ProjectStoreAccess before(dir, fs);
  Promise<Unit> hold;
  auto holding = withProjectLock<Unit>(dir, [hold] {
    // The inner lambda captures nothing and takes the future as a parameter, which is kept in the
    // coroutine frame; a capture would dangle once the temporary closure is gone.
    return [](Future<Unit> f) -> Task<Unit> {
      co_await f.wait();
      co_return Unit{};
    }(hold.future());
  });
  // The held lock keeps the drain pending, so the closing state can be observed. Access created
  // earlier loses its session, while access created after this call gets a live one.
  auto drain = beginProjectClose(dir);
  EXPECT_FALSE(before.sessionLive());
  ProjectStoreAccess after(dir, fs);
  EXPECT_TRUE(after.sessionLive());
  EXPECT_TRUE(isProjectClosing(dir));
  EXPECT_TRUE(whenProjectIdle(dir).sameAs(drain));
  CommitFn<int> commit = [](DocumentPtr, MutationContext*) -> Task<int> { co_return 1; };
  EXPECT_EQ(thrownBy([&] { runProjectMutation<int>(dir, "rename", commit); }),
            "cannot rename: the project is closing");
  hold.resolve(Unit{});
  h.settle();
  EXPECT_TRUE(drain.ready());
  EXPECT_FALSE(isProjectClosing(dir));
  // The same call that was refused during the close succeeds once the drain is done, so closing is
  // a passing state of the folder.
  EXPECT_EQ(h.get(runProjectMutation<int>(dir, "rename", commit)), 1);
}

}  // namespace
}  // namespace rk::project

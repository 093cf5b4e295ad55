// File work of one folder holds at most all workers but one: with that folder's reads stuck, work
// of another folder still gets a worker and finishes, and the folder's own queued work runs once a
// place frees.
#include <atomic>
#include <future>

#include "harness.h"
#include "project/folder_work.h"

namespace rk::project::testing {
namespace {

// The gate the program installs beside its two-worker file lane, for the test's life.
struct WithGate {
  explicit WithGate(std::size_t perFolder) {
    installFolderGate(std::make_shared<FolderGate>(perFolder));
  }
  ~WithGate() { installFolderGate(nullptr); }
};

// Settles until the Future is answered, for a bounded number of rounds (a round lasts while any
// handler or worker result is on its way), so a regression fails instead of hanging the suite.
template <class T>
bool answered(Harness& h, const Future<T>& f) {
  for (int round = 0; round < 500 && !f.ready(); ++round) h.settle();
  return f.ready();
}

TEST(FolderGate, AStuckFolderLeavesAWorkerForTheOthers) {
  WorkerPool pool(2);
  Harness h(&pool);
  WithGate gate(1);
  // Let go however the test ends, before the pool joins its workers.
  struct Unstick {
    std::promise<void> promise;
    bool done = false;
    void operator()() {
      if (!done) promise.set_value();
      done = true;
    }
    ~Unstick() { (*this)(); }
  } unstick;
  std::shared_future<void> stuck = unstick.promise.get_future().share();
  std::atomic<int> startedInA{0};

  auto inA = [&] {
    ++startedInA;
    stuck.wait();
    return 1;
  };
  auto first = h.start(onFilesIn("/data/a", inA));
  auto second = h.start(onFilesIn("/data/a", inA));
  // Work of another folder (a save of another project) is answered while "/data/a" is stuck.
  auto other = h.start(onFilesIn("/data/b", [] { return 2; }));
  ASSERT_TRUE(answered(h, other));
  EXPECT_EQ(other.get(), 2);
  EXPECT_EQ(startedInA.load(), 1);
  EXPECT_FALSE(first.ready());
  EXPECT_FALSE(second.ready());

  unstick();
  ASSERT_TRUE(answered(h, first));
  ASSERT_TRUE(answered(h, second));
  EXPECT_EQ(first.get() + second.get(), 2);
  EXPECT_EQ(startedInA.load(), 2);
}

// A failure gives the place back like a success does.
TEST(FolderGate, AFailedPieceOfWorkFreesItsPlace) {
  WorkerPool pool(2);
  Harness h(&pool);
  WithGate gate(1);
  auto failed = h.start(onFilesIn("/data/a", []() -> int { throw std::runtime_error("no"); }));
  EXPECT_EQ(h.errorOf(failed), "no");
  auto next = h.start(onFilesIn("/data/a", [] { return 3; }));
  ASSERT_TRUE(answered(h, next));
  EXPECT_EQ(next.get(), 3);
}

}  // namespace
}  // namespace rk::project::testing

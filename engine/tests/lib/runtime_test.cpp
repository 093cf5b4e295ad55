/*
 * Covers the editor thread, the worker pool that coroutines hand work to, and the abort signal.
 * The pool tests run the editor's context on the test's own thread, whereas the posting tests call
 * start() and stop() around a separate one. Results reach the assertions through captured locals,
 * read only after run(), a join or a future has ordered the threads.
 */
#include "lib/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <vector>

#include "lib/abort_signal.h"

namespace rk {
namespace {

TEST(WorkerPool, OffloadRunsOffTheEditorThreadAndResumesOnIt) {
  EditorThread editor;
  WorkerPool workers(2);
  std::thread::id editorId, workerId, resumedId;
  int result = 0;
  spawnOnEditor(editor.executor(), [&]() -> Task<> {
    editorId = std::this_thread::get_id();
    result = co_await workers.offload([&] {
      workerId = std::this_thread::get_id();
      return 41 + 1;
    });
    resumedId = std::this_thread::get_id();
    // Makes the run() call below return, so the assertions are reached only after the coroutine
    // has resumed.
    editor.context().stop();
  });
  editor.context().run();
  EXPECT_EQ(result, 42);
  EXPECT_NE(workerId, editorId);
  EXPECT_EQ(resumedId, editorId);
}

TEST(WorkerPool, OffloadCarriesExceptionsAndVoidResults) {
  EditorThread editor;
  WorkerPool workers(2);
  std::string caught;
  bool voidRan = false;
  spawnOnEditor(editor.executor(), [&]() -> Task<> {
    co_await workers.offload([&] { voidRan = true; });
    try {
      // The throw happens in the offloaded function but surfaces at the co_await, so an ordinary
      // try block around it is enough.
      co_await workers.offload([]() -> int { throw std::runtime_error("disk gone"); });
    } catch (const std::exception& e) {
      caught = e.what();
    }
    editor.context().stop();
  });
  editor.context().run();
  EXPECT_TRUE(voidRan);
  EXPECT_EQ(caught, "disk gone");
}

TEST(EditorThread, PostsFromOtherThreadsRunInOrderOnOneThread) {
  EditorThread editor;
  editor.start();
  std::vector<int> seen;
  std::atomic<bool> wrongThread{false};
  std::thread producer([&] {
    for (int i = 0; i < 1000; ++i) {
      postToEditor(editor, [&, i] {
        if (!editor.isCurrent()) wrongThread = true;
        seen.push_back(i);
      });
    }
  });
  producer.join();
  // The producer is joined first, so all 1000 posts are queued ahead of this call. Its answer
  // therefore means they have finished, and seen can be read here without a lock.
  auto size = callOnEditor(editor, [&] { return seen.size(); }).get();
  EXPECT_EQ(size, 1000u);
  EXPECT_FALSE(wrongThread);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(seen[i], i);
  editor.stop();
}

TEST(EditorThread, CallOnEditorPassesExceptionsBack) {
  EditorThread editor;
  editor.start();
  auto f = callOnEditor(editor, []() -> int { throw std::logic_error("nope"); });
  EXPECT_THROW(f.get(), std::logic_error);
  editor.stop();
}

TEST(AbortSignal, CallbacksRunOnceAndLateListenersRunAtOnce) {
  AbortSignal signal;
  int fired = 0;
  int removedFired = 0;
  signal.onAbort([&] { ++fired; });
  auto token = signal.onAbort([&] { ++removedFired; });
  signal.removeListener(token);
  EXPECT_FALSE(signal.aborted());
  signal.abort("user cancelled");
  // A second abort neither runs the callbacks again nor replaces the first reason.
  signal.abort("again");
  EXPECT_TRUE(signal.aborted());
  EXPECT_EQ(signal.reason(), "user cancelled");
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(removedFired, 0);
  int late = 0;
  // On a signal already aborted the callback runs inside onAbort itself, and the returned 0 stands
  // for no registration.
  EXPECT_EQ(signal.onAbort([&] { ++late; }), 0u);
  EXPECT_EQ(late, 1);
}

TEST(AbortSignal, ScopedListenerIsRemovedAndAbortFromAnotherThreadIsSeen) {
  AbortSignal signal;
  int fired = 0;
  { AbortListener scoped(&signal, [&] { ++fired; }); }
  // The scoped listener was destroyed at the closing brace above, so this abort finds nothing to
  // call and fired stays 0.
  std::thread t([&] { signal.abort(); });
  t.join();
  EXPECT_TRUE(signal.aborted());
  EXPECT_EQ(fired, 0);
}

}  // namespace
}  // namespace rk

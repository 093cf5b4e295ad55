// Many writers against one document on real files: every admitted edit must reach the saved
// timeline.json, in admission order, with no temporary file left behind.
#include <gtest/gtest.h>

#include <filesystem>

#include "edit/engine.h"
#include "fixture.h"
#include "lib/local_fs.h"
#include "project/open_documents.h"

namespace rk::edit {
namespace {

namespace fsys = std::filesystem;

// Runs 40 writer coroutines against one document on real files, closes it, and compares the saved
// clip ids with the order in which the mutations ran. The test installs the runtime, the seed file
// and the resolver before the loop starts. scenario then spawns the writers, waits for them and
// closes the document, and its settlement stops the loop. The writers share one admitted list and
// one accepted counter.
Task<void> writer(ProjectStoreAccess store, int id, int edits, std::vector<std::string>* admitted,
                  int* accepted) {
  for (int k = 0; k < edits; ++k) {
    // The receipt is awaited before the next submission, so a writer has one edit in flight and
    // its own clips stay in order: w3_0 before w3_1.
    auto receipt =
        co_await applyOp(
            store, "add_clip",
            testing::appendClip("w" + std::to_string(id) + "_" + std::to_string(k), admitted))
            .wait();
    if (receipt["ok"].get<bool>()) ++*accepted;
  }
}

Task<project::CloseOutcome> scenario(project::DocumentPtr doc, ProjectStoreAccess store,
                                     std::vector<std::string>* admitted, int* accepted) {
  auto ex = co_await asio::this_coro::executor;
  std::vector<project::Future<project::Unit>> writers;
  // 40 coroutines submitting 5 edits each, all interleaved.
  for (int i = 0; i < 40; ++i) {
    writers.push_back(project::spawnFuture(ex, writer(store, i, 5, admitted, accepted)));
  }
  // Settled, not succeeded: a writer that throws does not hold up the close, but shows later as an
  // accepted count below 200.
  co_await project::whenAllSettled(writers).wait();
  co_return co_await doc->close().wait();
}

TEST(EditStress, TwoHundredConcurrentEditsThenCloseLoseNothing) {
  const fsys::path root =
      fsys::temp_directory_path() / ("rk_edit_stress_" + std::to_string(::getpid()));
  // Clears what an earlier run with the same process id may have left.
  fsys::remove_all(root);
  const std::string dir = (root / "projects" / "stress_1").string();
  fsys::create_directories(fsys::path(dir) / "internals");

  asio::io_context ctx;
  WorkerPool pool(4);
  project::AsioClock clock(ctx.get_executor());
  project::ProjectRuntime rt;
  rt.editor = ctx.get_executor();
  rt.files = project::FileWorker(&pool);
  rt.clock = &clock;
  project::installProjectRuntime(rt);

  auto fs = std::make_shared<LocalFs>();
  ProjectStoreAccess store(dir, fs);
  Timeline seed = timeline::emptyTimeline();
  seed.tracks = timeline::starterTracks();
  fs->writeTextFile(dir + "/internals/timeline.json", timeline::writeTimelineText(seed));

  project::ProjectChildren children;
  children.open = [](project::ChildContext) -> Task<project::OpenOutcome> {
    co_return project::OpenOutcome::Loaded;
  };
  children.dispose = [](project::ChildContext) -> Task<void> { co_return; };
  project::ProjectDocumentOpts opts;
  opts.rearmTimelineSave = [store](project::ProjectDocument& d) {
    rearmTimelinePersist(store, d.shared_from_this());
  };
  auto doc = project::ProjectDocument::create("stress_1", dir, children, opts);
  project::setOpenDocumentResolver(
      [doc](const project::ProjectId& id) { return id == doc->id() ? doc : nullptr; });

  std::vector<std::string> admitted;
  int accepted = 0;
  project::Future<project::CloseOutcome> outcome;
  // Posted so that open and the spawn run on the loop, and so that run has work to begin with. The
  // captured references hold because run returns within this function.
  asio::post(ctx, [&] {
    doc->open();
    outcome = project::spawnFuture(ctx.get_executor(), scenario(doc, store, &admitted, &accepted));
    // Stopping ends run even if a timer or other work is still pending.
    outcome.onSettled([&] { ctx.stop(); });
  });
  ctx.run();
  project::setOpenDocumentResolver({});

  ASSERT_TRUE(outcome.ready());
  EXPECT_TRUE(outcome.get().ok);
  EXPECT_EQ(accepted, 200);
  ASSERT_EQ(admitted.size(), 200u);
  auto saved = timeline::readTimelineText(fs->readTextFile(dir + "/internals/timeline.json"));
  // The appended clips all go to the first track, so this one comparison catches a lost, doubled
  // or reordered edit.
  EXPECT_EQ(testing::clipIds(saved), admitted);
  for (const auto& entry : fsys::directory_iterator(fsys::path(dir) / "internals")) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
  }
  // Joined before the folder is deleted, so no worker can still be writing in it.
  pool.join();
  fsys::remove_all(root);
}

}  // namespace
}  // namespace rk::edit

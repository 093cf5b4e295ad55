// Where blocking work runs: project documents read and save on a lane of their own, so work that
// may take minutes (a media probe, a helper program, a transfer) never delays an autosave.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <future>

#include "app/engine.h"
#include "lib/local_fs.h"
#include "project/runtime.h"
#include "projects/assembly.h"

namespace rk {
namespace {

using namespace std::chrono_literals;

TEST(WorkLanes, DocumentFileWorkIsNeverQueuedBehindLongWork) {
  const auto data =
      std::filesystem::temp_directory_path() / ("rk-lanes-" + std::to_string(::getpid()));
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  Engine engine(Engine::Options{"0.12.1", 2});
  auto layer = projects::assembleProjectLayer(engine, std::make_shared<LocalFs>());
  engine.start();

  // Every general worker is held by long work.
  std::promise<void> release;
  std::shared_future<void> held = release.get_future().share();
  for (int i = 0; i < 2; ++i) asio::post(engine.workers().pool(), [held] { held.wait(); });

  // A document's save goes through the project runtime's file worker.
  std::promise<int> saved;
  asio::co_spawn(
      engine.editor().executor(),
      [&]() -> Task<void> {
        auto write = project::projectRuntime().files.run([] { return 7; });
        saved.set_value(co_await std::move(write));
      },
      asio::detached);
  auto result = saved.get_future();
  const bool done = result.wait_for(3s) == std::future_status::ready;
  release.set_value();
  ASSERT_TRUE(done) << "the save waited for the long work to finish";
  EXPECT_EQ(result.get(), 7);
  engine.stop();
  std::filesystem::remove_all(data);
}

}  // namespace
}  // namespace rk

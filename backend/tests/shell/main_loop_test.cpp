// Work posted to the main loop from another thread runs on the loop's thread, in posting order,
// and only when the loop runs: before the loop starts and after it ended nothing posted may run
// on the poster's own thread, where it would touch the window's toolkit from the wrong thread.
#include <glib.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "shell/main_window.h"

namespace rk::host {
namespace {

TEST(MainLoop, PostedWorkWaitsForTheLoopAndRunsOnItsThreadInOrder) {
  std::vector<int> order;
  std::vector<std::thread::id> threads;
  std::thread poster([&] {
    for (int i = 0; i < 3; ++i) {
      postToMainLoop([&order, &threads, i] {
        order.push_back(i);
        threads.push_back(std::this_thread::get_id());
      });
    }
  });
  poster.join();
  EXPECT_TRUE(order.empty()) << "ran on the poster's thread while no loop was running";

  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  for (const auto& id : threads) EXPECT_EQ(id, std::this_thread::get_id());
}

}  // namespace
}  // namespace rk::host

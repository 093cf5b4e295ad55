// Closing the program while the host works: a media probe of a huge file in progress is stopped,
// so the exit never waits for the whole file to be hashed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>
#include <utility>

#include "app/engine.h"
#include "lib/commands/command_table.h"
#include "lib/commands/serial_loop.h"
#include "lib/commands/setup.h"

namespace rk::host::commands {
namespace {

using namespace std::chrono_literals;

TEST(HostShutdown, ClosingDuringAProbeEndsItAndExitsPromptly) {
  // 16 GiB of holes: hashing it whole takes far longer than any exit may.
  const auto file =
      std::filesystem::temp_directory_path() / ("rk-huge-" + std::to_string(::getpid()) + ".bin");
  {
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t{16} << 30), 0);
    ::close(fd);
  }
  Engine engine(Engine::Options{"0.12.1", 2});
  auto managed = std::make_shared<ManagedState>();
  register_mcp_state(*managed);
  SerialLoop mainLoop;
  HostCommandContext context;
  context.managed = managed;
  context.mainThread = mainLoop.executor();
  context.runtime = [&engine](std::function<void()> work) {
    asio::post(engine.workers().pool(), std::move(work));
  };
  context.shutdown = &engine.shutdownSignal();
  registerHostCommands(engine.router(), context);
  engine.start();

  std::promise<void> progressing;
  bool told = false;
  std::promise<ipc::CommandResult> answered;
  engine.router().dispatch(
      ipc::Call{"probe_media_file",
                Json{{"path", file.string()}, {"headBytes", 16}, {"onProgress", 1}},
                [&](std::int64_t, Json) {
                  if (!std::exchange(told, true)) progressing.set_value();
                },
                0},
      [&](ipc::CommandResult result) { answered.set_value(std::move(result)); });
  ASSERT_EQ(progressing.get_future().wait_for(30s), std::future_status::ready);

  const auto closing = std::chrono::steady_clock::now();
  engine.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - closing, 3s);
  auto result = answered.get_future();
  ASSERT_EQ(result.wait_for(1s), std::future_status::ready);
  const auto outcome = result.get();
  ASSERT_TRUE(std::holds_alternative<ipc::CommandError>(outcome));
  EXPECT_EQ(std::get<ipc::CommandError>(outcome).message, "the media probe was stopped");
  std::filesystem::remove(file);
}

}  // namespace
}  // namespace rk::host::commands

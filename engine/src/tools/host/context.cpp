/*
 * Builds the refusal results that tool handlers answer with, and carries a blocking helper-program
 * run from a coroutine to the worker pool and back.
 */
#include "tools/host/context.h"

namespace rk::tools {

Json refusal(const std::string& error) {
  return Json{{"ok", false}, {"error", error}};
}

Json notReadyResult() {
  return refusal("client tool runtime not ready");
}

Task<CommandResult> runCommand(const ClientToolContext& ctx, std::string program,
                               std::vector<std::string> args, RunOptions options) {
  // The job captures its own shared pointer, not ctx, so the runner lives until the blocking call
  // returns.
  auto runner = ctx.runner;
  if (!runner) {
    co_return CommandResult{-1, "", "command failed to run (" + program + "): no runner"};
  }
  // The signal must outlive the blocking run; the context's shared pointer keeps it alive.
  AbortSignalPtr keep = ctx.signal;
  auto task =
      onWorker([runner, keep, program = std::move(program), args = std::move(args),
                options = std::move(options)] { return runner->run(program, args, options); });
  co_return co_await std::move(task);
}

}  // namespace rk::tools

// The host's own commands in the shared command table, under their given names. Inline commands
// run one at a time on the main thread (through the injected executor); probe_media_file runs as
// a detached task on the runtime. Each answers its JSON result or one plain sentence.
//
//   trash_path {path}            kill_process_tree {pid}      commit_file {from, to}
//   remove_file {path}           mcp_start {port?}            mcp_stop {}
//   mcp_status {}                mcp_reply {id, payload}      mcp_set_instructions {text}
//   probe_media_file {path, headBytes, onProgress}   (task)
//
// The file, process and probe commands are registered when the native command library is part of
// the build.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ipc/ipc.h"
#include "lib/abort_signal.h"
#include "lib/commands/managed_state.h"
#include "mcp/mcp_app.h"

namespace rk::host::commands {

// Runs a piece of work on some thread: the main loop for inline commands, the runtime's workers
// for task commands.
using Executor = std::function<void(std::function<void()>)>;

struct HostCommandContext {
  std::shared_ptr<ManagedState> managed;  // where the setup hook registered McpState
  mcp::McpApp mcpApp;                     // the application handle mcp_start hands the server
  Executor mainThread;
  Executor runtime;
  // Raised when the program closes: a media probe in progress ends at once instead of holding the
  // exit until the whole file is hashed.
  const AbortSignal* shutdown = nullptr;
};

void registerHostCommands(ipc::CommandRouter& router, HostCommandContext context);

// The names registered by registerHostCommands in this build.
std::vector<std::string> hostCommandNames();

}  // namespace rk::host::commands

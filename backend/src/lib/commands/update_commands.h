// The host's update and MCP-client hand-off commands, all run on the worker pool:
//
//   check_for_update {}   -> UpdateInfo {version, current_version, notes, date} or null
//   install_update {}     -> no answer on success: opening projects is refused until the end,
//                            the open project is closed (its edits saved, its lock released), the
//                            new version runs and this process ends the way Exit ends it; a new
//                            version that does not confirm its start is rolled back and the
//                            command fails with update::FAILED_START (projects open again)
//   open_install_link {url}   -> null; only the three MCP install-link forms are opened
//   open_mcp_bundle {}        -> null; the packaged connector bundle, naming the port the MCP
//                                server uses, opened with its handler
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "ipc/ipc.h"
#include "lib/abort_signal.h"
#include "lib/commands/command_table.h"
#include "update/installer.h"
#include "update/manifest.h"

namespace rk {
class Engine;
}

namespace rk::host::commands {

struct UpdateCommandContext {
  update::UpdaterSettings settings;  // the packaged updater section
  std::string currentVersion;
  Executor runtime;
  // Where install_update runs: it holds its thread for a whole download and the new version's
  // start, so not on a pool others share. Empty: `runtime`.
  Executor installRuntime;
  AbortSignal* shutdown = nullptr;
  // The tree to replace and the arguments to start the new program with.
  std::function<update::InstalledTree()> tree = update::runningTree;
  // Leaves the open project through the engine's close (its final save, its lock released);
  // false when that close failed. Empty: nothing to close.
  std::function<bool()> closeProject;
  // Refuses opening a project (true) from the install's start, or allows it again (false) after
  // a failed install. Empty: nothing to hold.
  std::function<void(bool)> holdOpening;
  // Ends this process once the new version runs, as Exit does (final save, lock, markers).
  std::function<void()> endProcess;
  // What the new version takes over (the MCP port), let go of before it starts and taken back
  // when it failed to start and this version stays; and how long it has to confirm its start.
  update::HandOver handOver;
  // The application's resource folder, where the connector bundle ships.
  std::function<std::filesystem::path()> resourceDir;
  // The port of this program's MCP server, and where a connector bundle naming a port other than
  // the packed one's is written. Empty: the packed bundle is handed over as it is.
  std::function<std::uint16_t()> mcpPort;
  std::function<std::filesystem::path()> connectorFolder;
};

void registerUpdateCommands(ipc::CommandRouter& router, UpdateCommandContext context);

// What start-up lends the update commands from the rest of the program.
struct UpdateHostParts {
  // Leaves the routed project as a user's close does; false when its close failed.
  std::function<bool()> closeProject;
  // See UpdateCommandContext::holdOpening.
  std::function<void(bool)> holdOpening;
  // The program's Exit road; set once the window's close guard exists.
  std::function<void()> exit;
};

// As start-up wires them: the packaged updater section and version, the engine's worker pool and
// shutdown signal, the install on a thread of its own. The MCP port is let go of through the
// server's own commands before the new version starts, and the page's session marker removed,
// so the new page does not take this run for a crash.
void registerUpdateCommands(Engine& engine, const Json& updaterSection,
                            const std::string& currentVersion,
                            std::shared_ptr<UpdateHostParts> parts);

// True for the three accepted install-link forms (compared byte for byte).
bool isMcpInstallLink(const std::string& url);

}  // namespace rk::host::commands

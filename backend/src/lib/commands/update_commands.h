// The host's update and MCP-client hand-off commands, all run on the worker pool:
//
//   check_for_update {}   -> UpdateInfo {version, current_version, notes, date} or null
//   install_update {}     -> no answer on success: the open project is closed (its edits saved,
//                            its lock released), the new version runs and this process ends;
//                            a new version that does not confirm its start is rolled back and
//                            the command fails with update::FAILED_START
//   open_install_link {url}   -> null; only the three MCP install-link forms are opened
//   open_mcp_bundle {}        -> null; the packaged connector bundle, opened with its handler
#pragma once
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
  AbortSignal* shutdown = nullptr;
  // The tree to replace and the arguments to start the new program with.
  std::function<update::InstalledTree()> tree = update::runningTree;
  // Leaves the open project through the engine's close (its final save, its lock released);
  // false when that close failed. Empty: nothing to close.
  std::function<bool()> closeProject;
  // Ends this process once the new version runs; it does not return in the program.
  std::function<void()> endProcess;
  // What the new version takes over (the MCP port), let go of before it starts and taken back
  // when it failed to start and this version stays; and how long it has to confirm its start.
  update::HandOver handOver;
  // The application's resource folder, where the connector bundle ships.
  std::function<std::filesystem::path()> resourceDir;
};

void registerUpdateCommands(ipc::CommandRouter& router, UpdateCommandContext context);

// As start-up wires them: the packaged updater section and version, the engine's worker pool and
// shutdown signal; ending the process stops the MCP server first so the new version can take
// its port.
void registerUpdateCommands(Engine& engine, const Json& updaterSection,
                            const std::string& currentVersion,
                            std::shared_ptr<ManagedState> managed);

// True for the three accepted install-link forms (compared byte for byte).
bool isMcpInstallLink(const std::string& url);

}  // namespace rk::host::commands

// The close-time teardown of a project's children, in the order that keeps a clean close from
// leaving anything behind: drop the write-recovery timer and release the lock file, end the
// folder's editing session (so nothing of the session writes again, a Discard's edits included),
// sweep unreachable media and cache files, then let the chat and editor stores and the tool host
// go. Each step runs on its own; a failure is reported under its scope and never stops the next.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "project/document.h"
#include "project/sweeps.h"
#include "store/store.h"

namespace rk::project {

struct TeardownHooks {
  // Drops the folder's write-recovery timer (the edit engine's).
  std::function<void(const std::string& projectDir)> cancelWriteRecovery;
  // Deactivates the chat store's project and flushes its pending session write.
  std::function<Task<void>()> closeChat;
  // Deactivates the editor store's project (the folder's session has already ended).
  std::function<Task<void>()> closeEditor;
  // Drops the project's tool host.
  std::function<void()> closeToolHost;
  ProxyKeyFn proxyKey;
  // How long the sweeps wait for the document's producers to stop before they give up.
  std::int64_t producersTimeoutMs = 10'000;
};

// The dispose step of a project's children. The sweeps run only once every producer of the
// document (its gate, its jobs, its autosave) has stopped, and never while another instance holds
// a live lock on the folder: that instance may still reference files this one no longer sees.
Task<void> teardownProject(ProjectDocument& doc, ProjectStoreAccess store, TeardownHooks hooks);

}  // namespace rk::project

// The project's conversation on disk: internals/transcript.json (the older
// internals/chat/transcript.json is read when the newer file is missing, never written), written
// atomically (temporary sibling and rename) so that a kill at any moment leaves either the
// previous or the next whole file. Writes of one project go through one ordered, coalescing queue
// inside the project's folder lock: the latest snapshot wins, a burst costs one write.
// Editor thread only.
#pragma once
#include <optional>
#include <string>

#include "lib/json.h"
#include "lib/runtime.h"
#include "store/store.h"

namespace rk::chat {

struct ClientSession {
  Json requests = Json::array();
  Json providerSnapshot;  // null when none
  std::optional<std::string> transcriptId;
  Json session;  // the last SessionState, or null
};

// Reads through the store (blocking: call on a worker). A corrupt file is moved aside by the
// store's reader and the next candidate is tried.
ClientSession loadSession(const ProjectStoreAccess& store);
// Blocking; false when the write was abandoned (the project's editing session ended).
bool persistSession(const ProjectStoreAccess& store, const ClientSession& session);
Json sessionFileJson(const ClientSession& session);

// Queues the snapshot; never fails.
void persistSessionSoon(const ProjectStoreAccess& store, ClientSession session);
// Queues the snapshot as the latest and waits for the queue to empty; whether that write reached
// the disk.
Task<bool> persistSessionNow(const ProjectStoreAccess& store, ClientSession session);
// Waits until the project's queue has nothing pending or being written.
Task<void> flushPendingSession(const std::string& projectDir);

}  // namespace rk::chat

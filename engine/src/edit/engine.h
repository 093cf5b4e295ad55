// The single road for every timeline change and read of a project. Each change is admitted
// through the project's mutation executor (the open document's gate, or the folder lock), runs the
// change pipeline on the document's session, notifies the change bus at once, and schedules the
// coalesced autosave; the caller never waits for the disk. Failed writes are retried, and while
// the folder is unreachable the edits stay in memory and a recovery timer keeps trying.
//
// Submitting is immediate: each function below that answers a Future has queued its change
// before it returns.
#pragma once
#include <functional>
#include <optional>
#include <string>

#include "edit_session/session.h"
#include "edit_session/transition.h"
#include "lib/json.h"
#include "project/coordinator.h"
#include "project/document.h"
#include "store/store.h"

namespace rk::edit {

using project::DocumentPtr;
using project::Future;
using project::MutationOptions;

// Persistence timing.
inline constexpr int LOAD_ATTEMPTS = 4;             // 15, 30, 45 ms apart
inline constexpr int PERSIST_RETRIES = 3;           // after 20, 40, 60 ms
inline constexpr std::int64_t RECOVERY_MS = 5'000;  // re-attempt while the folder is gone
// An edit's save waits this long on the project clock: writing the whole document out costs far
// more than the edit, so it never runs on the editor thread between an edit and its answer, and
// the edits of a drag or a burst of tool calls share one write. The wait starts at the first
// unsaved edit and later edits do not push it back, so a steady stream of edits still saves.
// Retries, recovery and a close's save do not wait.
inline constexpr std::int64_t AUTOSAVE_DELAY_MS = 250;

inline constexpr const char* UNREACHABLE_NOTICE =
    "Can't reach this project's folder, so your changes are unsaved. They are safe in the app — "
    "reconnect the drive and they will save themselves.";

// timeline.json could not be read, is not a timeline, or could not be written.
class TimelineFileError : public TavroError {
 public:
  explicit TimelineFileError(const std::string& message)
      : TavroError("timeline_file", message, false) {}
};

// The current timeline: the open document's in-memory one when it has a session, else
// timeline.json read up to 4 times (a concurrent atomic write can briefly hide the file). A
// failed load is never replaced by a default.
Task<Timeline> loadTimeline(ProjectStoreAccess store);

// One change. Answers the receipt, or {ok false, error, validation_errors?}; a change the gate
// refused answers "<label>: not written — <what happened>".
Future<Json> applyOp(ProjectStoreAccess store, const std::string& label, Mutate mutate,
                     MutationOptions options = {});

// Applies one step of a gesture and answers its receipt; a refused step throws so the whole
// gesture rolls back.
using GestureStep = std::function<Json(const Mutate& mutate)>;
// A multi-step gesture (a ripple, a multi-clip drag) under one lease: one undo entry, one
// notification and one write for all its steps. Work may call timeline operations only, never
// another change of the same project.
Future<Json> runGesture(ProjectStoreAccess store, const std::string& label,
                        std::function<std::optional<Json>(const GestureStep& apply)> work,
                        MutationOptions options = {});

Future<Json> doUndo(ProjectStoreAccess store, MutationOptions options = {});
Future<Json> doRedo(ProjectStoreAccess store, MutationOptions options = {});

// A restore of a chat checkpoint: true when restored, false when not written (no document, or
// the gate refused). An invalid snapshot fails with "refusing to restore an invalid timeline
// snapshot — <error>".
Future<bool> replaceTimeline(ProjectStoreAccess store, Timeline timeline,
                             MutationOptions options = {});

// Creates an empty timeline.json when none exists.
Future<project::Unit> ensureTimeline(ProjectStoreAccess store);
// The timeline the editor opens with: a missing file, or one without tracks, gets the starter
// tracks v1 and a1, written only while canWrite answers true. An unreadable, non-object or
// invalid file is never seeded over.
Future<Timeline> ensureStarterTimeline(ProjectStoreAccess store,
                                       std::function<bool()> canWrite = {});

// Ends the folder's editing session.
Future<project::Unit> closeProjectSession(const std::string& projectDir);

// Composite hooks for a caller that already holds the lease: apply a tagged change (the caller
// marks the lease committed), revert it, and write a timeline of a folder with no document.
Task<Json> applyTaggedInGate(ProjectStoreAccess store, DocumentPtr doc, std::string label,
                             Mutate mutate, std::string tag);
Task<bool> revertTaggedInGate(ProjectStoreAccess store, DocumentPtr doc, std::string tag);
Task<bool> overwriteTimeline(ProjectStoreAccess store, Timeline timeline);

// Schedules a fresh write (full retries) when the document's timeline is dirty.
void rearmTimelinePersist(ProjectStoreAccess store, DocumentPtr doc);
// Drops the folder's write-recovery timer.
void cancelWriteRecovery(const std::string& projectDir);

// The "not written" text for a gate refusal, naming what happened.
std::string notWrittenText(const std::string& label, std::exception_ptr rejection);

}  // namespace rk::edit

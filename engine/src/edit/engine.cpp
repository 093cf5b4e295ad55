/*
 * Runs timeline changes against a project's open document and saves them to disk afterwards. A
 * call such as applyOp wraps its work in a commit and submits it to the project's gate; the commit
 * gets the timeline session, changes it in memory and publishes, which notifies listeners and
 * starts the save delay. A save writes a copy of the timeline, retries when that fails and finally
 * leaves a recovery timer to try again. Seeding and overwriting write the file directly instead of
 * going through a session.
 */
#include "edit/engine.h"

#include <map>

#include "edit/bus.h"
#include "edit/timeline_file_cache.h"
#include "edit_session/rules.h"
#include "lib/errors.h"
#include "project/folder_work.h"
#include "project/notice.h"
#include "project/runtime.h"
#include "timeline/document_json.h"

namespace rk::edit {

using project::CommitFn;
using project::MutationContext;
using project::ProjectDocument;
using project::projectRuntime;
using project::Unit;

namespace {

std::string timelinePath(const ProjectStoreAccess& store) {
  return joinPath({store.projectDir(), INTERNAL_DIR, "timeline.json"});
}

// The validation_errors key appears only when there are entries, so its presence alone tells a
// validation failure from other refusals.
Json failure(const std::string& error, const std::vector<std::string>& validation = {}) {
  Json out = Json::object();
  out["ok"] = false;
  out["error"] = error;
  if (!validation.empty()) out["validation_errors"] = validation;
  return out;
}

// A timeline.json whose value is not an object: nothing to retry, and never seeded over.
class NotATimelineObject : public TimelineFileError {
 public:
  NotATimelineObject()
      : TimelineFileError("timeline.json is not a timeline object; bootstrap the timeline first.") {
  }
};

// A refused step of a gesture, carrying its failure record out of the transaction.
class GestureStepRefused : public std::runtime_error {
 public:
  explicit GestureStepRefused(Json record)
      : std::runtime_error("gesture step refused"), record(std::move(record)) {}
  Json record;
};

// Runs a change through the executor and turns the gate's refusals into the caller's own
// outcome, whether they come at submission or while the change waited in the queue.
template <class T>
Task<T> mapRejected(Future<T> inner, std::function<T(std::exception_ptr)> onReject) {
  std::exception_ptr error;
  try {
    co_return co_await inner.wait();
  } catch (...) {
    error = std::current_exception();
  }
  // Only the gate's refusals become an answer; other errors go on to the caller as exceptions.
  if (!project::isMutationRejected(error)) std::rethrow_exception(error);
  co_return onReject(error);
}

// The gate can refuse by throwing from runProjectMutation or later through the future it returned.
// The first is answered with an already resolved future, the second by mapRejected, so callers
// handle a single kind of result.
template <class T>
Future<T> submit(const std::string& folder, const std::string& label, CommitFn<T> commit,
                 MutationOptions options, std::function<T(std::exception_ptr)> onReject) {
  Future<T> inner;
  try {
    inner = project::runProjectMutation<T>(folder, label, std::move(commit), std::move(options));
  } catch (...) {
    auto error = std::current_exception();
    if (!project::isMutationRejected(error)) throw;
    return project::resolvedFuture<T>(onReject(error));
  }
  return project::spawnFuture(projectRuntime().editor, mapRejected<T>(inner, std::move(onReject)));
}

std::function<Json(std::exception_ptr)> notWritten(const std::string& label) {
  return [label](std::exception_ptr e) { return failure(notWrittenText(label, e)); };
}

// The loader holds its own copy of the store because it may run after this call has returned.
// While the document has no timeline yet, loadTimeline reads the file.
Task<edit::TimelineSession*> sessionOf(const ProjectStoreAccess& store, const DocumentPtr& doc) {
  return doc->timelineSession([store]() { return loadTimeline(store); });
}

// ---- persistence ----

std::map<std::string, project::Clock::TimerId>& recoveryTimers() {
  // Keyed by folder and not by session, so cancelWriteRecovery can find a timer from the project
  // path alone.
  static std::map<std::string, project::Clock::TimerId> timers;
  return timers;
}

Task<void> persistOnce(ProjectStoreAccess store, std::weak_ptr<ProjectDocument> weak, int attempt);

// The queued write holds the document weakly, so waiting for its turn does not keep a closed
// document alive. The attempt number travels in the closure, which is how persistOnce knows how
// many retries came before it.
void schedulePersist(const ProjectStoreAccess& store, const DocumentPtr& doc, int attempt = 0) {
  std::weak_ptr<ProjectDocument> weak = doc;
  doc->autosave().schedule([store, weak, attempt]() { return persistOnce(store, weak, attempt); });
}

// The saves waiting for their moment, one per open document (keyed by its session, so a reopen of
// the same folder never shares the previous document's timer).
std::map<std::string, project::Clock::TimerId>& waitingSaves() {
  static std::map<std::string, project::Clock::TimerId> timers;
  return timers;
}

// The entry must go along with the timer: scheduleEditSave takes an entry as a sign that a save is
// coming, and a stale one would keep later edits from starting theirs.
void dropWaitingSave(const DocumentPtr& doc) {
  auto& timers = waitingSaves();
  auto it = timers.find(doc->sessionId());
  if (it == timers.end()) return;
  projectRuntime().clock->cancel(it->second);
  timers.erase(it);
}

// An edit's save: after AUTOSAVE_DELAY_MS, unless one is already waiting (it writes this edit
// too). A document that began closing meanwhile saves through its close instead.
void scheduleEditSave(const ProjectStoreAccess& store, const DocumentPtr& doc) {
  const std::string key = doc->sessionId();
  // The delay runs from the first unsaved edit and later edits do not extend it, so steady editing
  // cannot keep putting the save off.
  if (waitingSaves().count(key)) return;
  std::weak_ptr<ProjectDocument> weak = doc;
  waitingSaves()[key] = projectRuntime().clock->callAfter(AUTOSAVE_DELAY_MS, [store, weak, key] {
    // Removed before the checks below, so that even an early return leaves the next edit free to
    // start a new timer.
    waitingSaves().erase(key);
    auto doc = weak.lock();
    if (!doc || doc->phase() != project::ProjectPhase::Open || !store.sessionLive()) return;
    // Another write may have saved the edit during the delay.
    if (!doc->timeline() || !doc->timeline()->isDirty()) return;
    schedulePersist(store, doc);
  });
}

// Called when the retries are used up. It shows the notice and arms one timer per folder; when
// that fires with edits still unsaved, saving restarts at attempt 0 with a full set of retries. If
// those fail too, persistOnce comes back here, so the cycle goes on while the session is live and
// the timeline dirty.
void armRecovery(const ProjectStoreAccess& store, const DocumentPtr& doc) {
  const std::string key = folderKey(store.projectDir());
  if (recoveryTimers().count(key)) return;
  project::projectNotices().notify(doc->id(), project::kUnreachableFolderNotice,
                                   UNREACHABLE_NOTICE);
  std::weak_ptr<ProjectDocument> weak = doc;
  recoveryTimers()[key] = projectRuntime().clock->callAfter(RECOVERY_MS, [store, weak, key] {
    recoveryTimers().erase(key);
    auto doc = weak.lock();
    if (!doc || !store.sessionLive() || !doc->timeline() || !doc->timeline()->isDirty()) return;
    schedulePersist(store, doc, 0);
  });
}

// Writes one snapshot of the timeline, reports the outcome on the bus and, on failure, decides
// between a retry and the recovery timer. It returns without writing when the document is gone or
// has no timeline.
Task<void> persistOnce(ProjectStoreAccess store, std::weak_ptr<ProjectDocument> weak, int attempt) {
  auto doc = weak.lock();
  if (!doc || !doc->timeline()) co_return;
  auto* session = doc->timeline();
  // Revision and contents are read together, before the first suspension. Edits may land while the
  // file is being written, and markSaved must be told the revision that was written, not the one
  // current afterwards.
  const auto revision = session->revision();
  Timeline snapshot = session->current();
  // Only the copy is normalized; the session's own timeline stays as it is.
  normalizeTimeline(snapshot);
  std::string text = timeline::writeTimelineText(snapshot);

  bool committed = false;
  try {
    // Never creates a missing folder: a project folder that vanished (an unmounted drive, a
    // folder moved away) must fail the write, so the retries, the notice and the recovery run
    // instead of a fresh folder silently taking the edits.
    auto write = [store, text, path = timelinePath(store)] {
      return store.writeTextAtomic(path, text, store.sessionGuard());
    };
    // A false result and an exception are handled alike below, as a write that did not happen.
    committed = co_await project::onFilesIn(store.projectDir(), std::move(write));
  } catch (...) {
    committed = false;
  }
  if (committed) {
    session->markSaved(revision);
    // The folder is back: "your changes are unsaved" is no longer true.
    project::projectNotices().dismiss(doc->id(), project::kUnreachableFolderNotice);
  }
  // Sent after markSaved, so the dirty flag reflects this write. It can still be true on "saved"
  // when an edit arrived during the write.
  emitTimelineChange(session->current(), committed ? "saved" : "save-failed", store.projectDir(),
                     session->isDirty());

  // After a successful write nothing is rescheduled for edits made meanwhile: published() has
  // already started a save timer for them.
  if (committed || !store.sessionLive() || !session->isDirty()) co_return;
  // Attempt 0 is the first write, so there are PERSIST_RETRIES + 1 writes before recovery is
  // armed. The pause grows with each failure: 20 after the first, 40 after the second, 60 after
  // the third.
  if (attempt < PERSIST_RETRIES) {
    co_await projectRuntime().clock->sleep(20 * (attempt + 1));
    // The close's flush waits for these retries: they run on the same controller.
    if (doc->timeline()->isDirty() && store.sessionLive()) schedulePersist(store, doc, attempt + 1);
    co_return;
  }
  armRecovery(store, doc);
}

// Notify, write later, and count the change in the gate.
void published(const ProjectStoreAccess& store, const DocumentPtr& doc, MutationContext* ctx) {
  // Expects the session to exist, so it is called only after a change has gone through. The tagged
  // calls pass no context, and then the gate's count is left alone.
  auto* session = doc->timeline();
  emitTimelineChange(session->current(), "engine", store.projectDir(), session->isDirty());
  scheduleEditSave(store, doc);
  if (ctx) ctx->markCommitted();
}

// ---- commits ----

// The open project's timeline session for a commit, or the refusal to answer in its place.
Task<std::pair<edit::TimelineSession*, Json>> sessionForCommit(ProjectStoreAccess store,
                                                               const std::string& label,
                                                               DocumentPtr doc) {
  // A null session in the pair means the second element is the answer to return; with a session,
  // the second element is null.
  if (!doc)
    co_return std::pair<edit::TimelineSession*, Json>{
        nullptr, failure(label + ": no open project for this store")};
  std::exception_ptr loadError;
  try {
    auto load = sessionOf(store, doc);
    edit::TimelineSession* session = co_await std::move(load);
    co_return std::pair<edit::TimelineSession*, Json>{session, Json()};
  } catch (...) {
    loadError = std::current_exception();
  }
  co_return std::pair<edit::TimelineSession*, Json>{
      nullptr, failure(label + ": could not read timeline.json: " + describeError(loadError))};
}

// Loads the session, applies one mutation and returns its receipt. Refusals come back as failure
// records, and nothing is published for them: no event and no save.
Task<Json> applyCommit(ProjectStoreAccess store, std::string label,
                       std::shared_ptr<const Mutate> mutate, DocumentPtr doc,
                       MutationContext* ctx) {
  auto prepare = sessionForCommit(store, label, doc);
  auto [session, refusal] = co_await std::move(prepare);
  if (!session) co_return refusal;
  // A supersession or a Stop that landed during the load is refused here.
  ctx->assertCanCommit();
  // Nothing suspends between the check above and this call, so no other coroutine on this thread
  // can get in between.
  auto result = session->apply(label, *mutate);
  if (!result.ok) co_return failure(result.error, result.validationErrors);
  published(store, doc, ctx);
  co_return result.receipt;
}

// Runs several steps as one session transaction. Each step returns its receipt to the work
// function; a refused step throws, which ends the work, leaves the transaction and becomes the
// gesture's answer.
Task<Json> gestureCommit(ProjectStoreAccess store, std::string label,
                         std::function<std::optional<Json>(const GestureStep&)> work,
                         DocumentPtr doc, MutationContext* ctx) {
  auto prepare = sessionForCommit(store, label, doc);
  auto [session, refusal] = co_await std::move(prepare);
  if (!session) co_return refusal;
  ctx->assertCanCommit();

  // Compared after the transaction to learn whether any step touched the timeline.
  const auto revisionBefore = session->revision();
  std::optional<Json> result;
  std::optional<Json> refused;
  // The step refers to this coroutine's label and session, so the work function must not keep it
  // beyond its own call.
  GestureStep step = [session, &label](const Mutate& mutate) -> Json {
    auto r = session->apply(label, mutate);
    if (!r.ok) throw GestureStepRefused(failure(r.error, r.validationErrors));
    return r.receipt;
  };
  try {
    session->transaction(label, [&] { result = work(step); });
  } catch (const GestureStepRefused& e) {
    // Caught outside the transaction call, so the exception passes through it first. Exceptions
    // other than these two types leave the commit as errors.
    refused = e.record;
  } catch (const OpError& e) {
    refused = failure(e.what());
  }
  // Nothing moved: either the work applied no step or it was refused before one took effect.
  // Listeners have nothing to redraw and there is nothing to save, so only the answer goes back,
  // {"ok": true} when the work gave none.
  if (session->revision() == revisionBefore) {
    if (refused) co_return *refused;
    co_return result.value_or(Json{{"ok", true}});
  }
  if (refused) {
    // The editor must stop showing the rolled-back steps.
    emitTimelineChange(session->current(), "engine", store.projectDir(), session->isDirty());
    co_return *refused;
  }
  published(store, doc, ctx);
  // A result that is not an object is replaced by a plain receipt: label "trim" gives {"ok": true,
  // "op": "trim"}.
  if (result && result->is_object()) co_return *result;
  Json receipt = Json::object();
  receipt["ok"] = true;
  receipt["op"] = label;
  co_return receipt;
}

// Adds the rules' diff between two timelines to a receipt. Delta keys replace receipt keys of the
// same name; without a diff rule, or with a delta that is not an object, the receipt comes back
// unchanged.
Json historyDelta(Json receipt, const Timeline& before, const Timeline& after) {
  const auto& rules = timelineRules();
  if (rules.diff) {
    Json delta = rules.diff(before, after);
    if (delta.is_object()) {
      for (const auto& [key, value] : delta.items()) receipt[key] = value;
    }
  }
  return receipt;
}

// Undoes or redoes one step, then runs the companion action registered on the document under that
// step's tag, and returns a receipt that includes what changed.
Task<Json> historyCommit(ProjectStoreAccess store, bool isUndo, DocumentPtr doc,
                         MutationContext* ctx) {
  if (!doc) co_return failure(isUndo ? "nothing to undo" : "nothing to redo");
  auto* session = co_await sessionOf(store, doc);
  ctx->assertCanCommit();
  // A full copy, because undo and redo change the session's timeline and the delta at the end
  // needs the earlier state.
  const Timeline before = session->current();
  auto r = isUndo ? session->undo() : session->redo();
  if (!r.ok) co_return failure(r.error);

  Json receipt = Json::object();
  receipt["ok"] = true;
  std::exception_ptr companionError;
  // The timeline has already moved by now, so a failing companion cannot turn the answer into a
  // refusal. It is kept as a warning in a receipt that still says ok, and the change is published
  // as usual.
  try {
    if (isUndo) {
      co_await doc->runCompositeUndo(r.tag);
    } else {
      co_await doc->runCompositeRedo(r.tag);
    }
  } catch (...) {
    companionError = std::current_exception();
  }
  if (companionError) {
    receipt["warning"] =
        isUndo ? "undo: timeline reverted but the coupled library restore failed (" +
                     describeError(companionError) + ") — retry or save to reconcile"
               : "redo: timeline re-applied but the coupled library removal failed (" +
                     describeError(companionError) + ") — retry or save to reconcile";
  }
  // Comes after the companion action, so listeners hear of the timeline once the coupled library
  // step has finished or failed.
  published(store, doc, ctx);
  if (isUndo) {
    receipt["undone"] = true;
    receipt["remaining_undo"] = r.remainingUndo;
  } else {
    receipt["redone"] = true;
    receipt["remaining_redo"] = r.remainingRedo;
  }
  co_return historyDelta(std::move(receipt), before, session->current());
}

// Without an open document the answer is false; a timeline the session rejects throws instead, so
// callers can tell the two apart.
Task<bool> replaceCommit(ProjectStoreAccess store, Timeline timeline, DocumentPtr doc,
                         MutationContext* ctx) {
  if (!doc) co_return false;
  auto* session = co_await sessionOf(store, doc);
  ctx->assertCanCommit();
  auto r = session->replace(std::move(timeline));
  if (!r.ok) throw OpError("refusing to restore an invalid timeline snapshot — " + r.error);
  published(store, doc, ctx);
  co_return true;
}

// Creating the internals folder is for a new or seeded project only; a rewrite of an existing
// timeline fails when its folder is gone.
enum class MissingFolder { Create, Fail };

// Normalizes and writes its own copy of the timeline. Callers that go on to use or announce theirs
// must normalize it themselves.
Task<bool> writeTimelineFile(ProjectStoreAccess store, Timeline timeline, MissingFolder folder) {
  normalizeTimeline(timeline);
  std::string text = timeline::writeTimelineText(timeline);
  auto write = [store, text, folder, path = timelinePath(store)] {
    return folder == MissingFolder::Create
               ? store.writeProjectText(path, text, store.sessionGuard())
               : store.writeTextAtomic(path, text, store.sessionGuard());
  };
  const bool written = co_await project::onFilesIn(store.projectDir(), std::move(write));
  co_return written;
}

Task<bool> fileExists(ProjectStoreAccess store) {
  auto probe = [store, path = timelinePath(store)] { return store.exists(path); };
  const bool exists = co_await projectRuntime().files.run(std::move(probe));
  co_return exists;
}

Task<Unit> ensureCommit(ProjectStoreAccess store) {
  // Only existence is checked. A file that is present stays untouched whatever it holds, which
  // makes repeated calls harmless.
  if (co_await fileExists(store)) co_return Unit{};
  Timeline empty = timeline::emptyTimeline();
  if (!co_await writeTimelineFile(store, empty, MissingFolder::Create)) {
    throw TimelineFileError("could not create timeline.json — the project was closed");
  }
  emitTimelineChange(empty, "engine", store.projectDir());
  co_return Unit{};
}

// Returns a timeline that has tracks, unless the file is refused. A missing file gives an empty
// timeline with the starter tracks, a valid one without tracks gets them added, and one that has
// tracks is returned without a write.
Task<Timeline> starterCommit(ProjectStoreAccess store, std::function<bool()> canWrite) {
  Timeline t;
  bool seed = false;
  if (!co_await fileExists(store)) {
    t = timeline::emptyTimeline();
    t.tracks = timeline::starterTracks();
    seed = true;
  } else {
    // Only the wrong-shape error is caught and reworded. Other load errors pass through, so a file
    // that exists but cannot be read is not seeded over either.
    std::exception_ptr notObject;
    try {
      t = co_await loadTimeline(store);
    } catch (const NotATimelineObject&) {
      notObject = std::current_exception();
    }
    if (notObject) {
      throw TimelineFileError("timeline.json is not a timeline object; refusing to overwrite it");
    }
    // Must come before the track check: a malformed timeline may also have no tracks, and seeding
    // would overwrite it.
    auto errors = canonicalizeAndValidate(t);
    if (!errors.empty()) {
      throw TimelineFileError("timeline.json is malformed; refusing to overwrite it — " +
                              firstErrors(errors));
    }
    if (t.tracks.empty()) {
      t.tracks = timeline::starterTracks();
      seed = true;
    }
  }
  if (seed) normalizeTimeline(t);
  // A superseded activation must not write.
  if (seed && (!canWrite || canWrite())) {
    if (!co_await writeTimelineFile(store, t, MissingFolder::Create)) {
      throw TimelineFileError("could not seed the starter timeline — the project was closed");
    }
    emitTimelineChange(t, "engine", store.projectDir());
  }
  // When canWrite refuses, the seeded timeline is still returned, though it was neither written
  // nor announced.
  co_return t;
}

}  // namespace

// Rethrows the rejection to pick the wording by its type; types not listed keep the "closed" text.
// An aborted "undo" reads "undo: not written — the edit was stopped before it ran".
std::string notWrittenText(const std::string& label, std::exception_ptr rejection) {
  std::string what = "the project was closed";
  try {
    std::rethrow_exception(rejection);
  } catch (const MutationAbortedError&) {
    what = "the edit was stopped before it ran";
  } catch (const MutationConflictError&) {
    what = "it was superseded by a newer change or chat branch";
  } catch (...) {
  }
  return label + ": not written — " + what;
}

Task<Timeline> loadTimeline(ProjectStoreAccess store) {
  // An open document's timeline wins over the file, since it may hold unsaved edits. The caller
  // gets a normalized copy and can change it without touching the session.
  if (auto doc = project::openDocumentByDir(store.projectDir()); doc && doc->timeline()) {
    Timeline copy = doc->timeline()->current();
    normalizeTimeline(copy);
    co_return copy;
  }
  std::exception_ptr last;
  for (int attempt = 0; attempt < LOAD_ATTEMPTS; ++attempt) {
    // No pause before the first try, then 15, 30 and so on.
    if (attempt > 0) co_await projectRuntime().clock->sleep(15 * attempt);
    // The text, and either the timeline kept from that very text or the text parsed.
    struct FileRead {
      std::string text;
      std::optional<Timeline> kept;
      Json json;
    };
    const std::string path = timelinePath(store);
    FileRead read;
    try {
      auto readFile = [store, path] {
        FileRead r{store.readText(path), std::nullopt, Json()};
        r.kept = keptTimeline(path, r.text);
        // Parsing happens inside the guarded read, so text that is not valid JSON counts as a
        // failed attempt and is read again, as for a file caught halfway through a change.
        if (!r.kept) r.json = Json::parse(r.text);
        return r;
      };
      read = co_await project::onFilesIn(store.projectDir(), std::move(readFile));
    } catch (...) {
      last = std::current_exception();
      continue;
    }
    if (read.kept) co_return std::move(*read.kept);
    // Thrown outside the try block, so it leaves the loop at once instead of using up the
    // attempts.
    if (!read.json.is_object()) throw NotATimelineObject();
    Timeline t = timeline::timelineFromJson(read.json);
    if (!t.units) t.units = "frames";
    for (std::size_t i = 0; i < t.tracks.size(); ++i) {
      // A track without z takes its index, so the third track gets 2; a z already in the file is
      // kept.
      if (!t.tracks[i].z) t.tracks[i].z = static_cast<double>(i);
    }
    // Kept only after the defaults are filled in, because a later hit returns the kept timeline
    // without passing through those steps.
    keepTimeline(path, std::move(read.text), t);
    co_return t;
  }
  // Reached only when every attempt failed. LOAD_ATTEMPTS must be at least 1, or there would be no
  // exception to rethrow.
  std::rethrow_exception(last);
}

Future<Json> applyOp(ProjectStoreAccess store, const std::string& label, Mutate mutate,
                     MutationOptions options) {
  // Held once and shared: the commit is copied on its way through the gate, and a mutation may
  // hold a tool's whole arguments.
  auto held = std::make_shared<const Mutate>(std::move(mutate));
  CommitFn<Json> commit = [store, label, held](DocumentPtr doc, MutationContext* ctx) {
    return applyCommit(store, label, held, doc, ctx);
  };
  return submit<Json>(store.projectDir(), label, commit, std::move(options), notWritten(label));
}

Future<Json> runGesture(ProjectStoreAccess store, const std::string& label,
                        std::function<std::optional<Json>(const GestureStep& apply)> work,
                        MutationOptions options) {
  CommitFn<Json> commit = [store, label, work](DocumentPtr doc, MutationContext* ctx) {
    return gestureCommit(store, label, work, doc, ctx);
  };
  return submit<Json>(store.projectDir(), label, commit, std::move(options), notWritten(label));
}

Future<Json> doUndo(ProjectStoreAccess store, MutationOptions options) {
  CommitFn<Json> commit = [store](DocumentPtr doc, MutationContext* ctx) {
    return historyCommit(store, true, doc, ctx);
  };
  return submit<Json>(store.projectDir(), "undo", commit, std::move(options), notWritten("undo"));
}

Future<Json> doRedo(ProjectStoreAccess store, MutationOptions options) {
  CommitFn<Json> commit = [store](DocumentPtr doc, MutationContext* ctx) {
    return historyCommit(store, false, doc, ctx);
  };
  return submit<Json>(store.projectDir(), "redo", commit, std::move(options), notWritten("redo"));
}

// A refusal by the gate resolves to false, while an invalid snapshot reaches the caller as an
// exception from replaceCommit.
Future<bool> replaceTimeline(ProjectStoreAccess store, Timeline timeline, MutationOptions options) {
  CommitFn<bool> commit = [store, timeline](DocumentPtr doc, MutationContext* ctx) {
    return replaceCommit(store, timeline, doc, ctx);
  };
  return submit<bool>(store.projectDir(), "restore", commit, std::move(options),
                      [](std::exception_ptr) { return false; });
}

// Goes to the gate without submit(), so a refusal arrives as an exception and not as a result;
// ensureStarterTimeline does the same.
Future<Unit> ensureTimeline(ProjectStoreAccess store) {
  CommitFn<Unit> commit = [store](DocumentPtr, MutationContext*) { return ensureCommit(store); };
  return project::runProjectMutation<Unit>(store.projectDir(), "ensure_timeline", commit);
}

Future<Timeline> ensureStarterTimeline(ProjectStoreAccess store, std::function<bool()> canWrite) {
  CommitFn<Timeline> commit = [store, canWrite](DocumentPtr, MutationContext*) {
    return starterCommit(store, canWrite);
  };
  return project::runProjectMutation<Timeline>(store.projectDir(), "ensure_starter", commit);
}

Future<Unit> closeProjectSession(const std::string& projectDir) {
  return project::beginProjectClose(projectDir);
}

// Changes the session directly without queueing, so it belongs inside a mutation that already
// holds the project's gate. The tag is stored with the step so that revertTaggedInGate can name it
// later.
Task<Json> applyTaggedInGate(ProjectStoreAccess store, DocumentPtr doc, std::string label,
                             Mutate mutate, std::string tag) {
  auto* session = co_await sessionOf(store, doc);
  auto result = session->apply(label, mutate, tag);
  if (!result.ok) co_return failure(result.error, result.validationErrors);
  published(store, doc, nullptr);
  co_return result.receipt;
}

Task<bool> revertTaggedInGate(ProjectStoreAccess store, DocumentPtr doc, std::string tag) {
  if (!doc || !doc->timeline()) co_return false;
  // When the session declines the tag, nothing is announced or saved.
  if (!doc->timeline()->revertLastApply(tag)) co_return false;
  published(store, doc, nullptr);
  co_return true;
}

Task<bool> overwriteTimeline(ProjectStoreAccess store, Timeline timeline) {
  // The event below sends this timeline, and writeTimelineFile normalizes only its own copy, so
  // without this line listeners could see something other than what was written.
  normalizeTimeline(timeline);
  const bool written = co_await writeTimelineFile(store, timeline, MissingFolder::Fail);
  if (written) emitTimelineChange(timeline, "engine", store.projectDir());
  co_return written;
}

void rearmTimelinePersist(ProjectStoreAccess store, DocumentPtr doc) {
  if (!doc) return;
  // The fresh write covers the edit a waiting save was for.
  dropWaitingSave(doc);
  // Skips the edit delay and starts at attempt 0.
  if (doc->timeline() && doc->timeline()->isDirty()) schedulePersist(store, doc);
}

// Looks the timer up by the same folderKey that armRecovery used. Erasing the entry lets a later
// failure arm a new one.
void cancelWriteRecovery(const std::string& projectDir) {
  auto& timers = recoveryTimers();
  auto it = timers.find(folderKey(projectDir));
  if (it == timers.end()) return;
  projectRuntime().clock->cancel(it->second);
  timers.erase(it);
}

}  // namespace rk::edit

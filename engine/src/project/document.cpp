/*
 * Moves a document through its phases with coroutines on the editor executor; runOpen, finishClose
 * and runDiscard each hold a shared_ptr that keeps it alive until they end. close() shuts the gate
 * and the job scope before it returns, then finishClose waits for both, saves, and either tears
 * the children down or goes through failClose, which leaves them standing. A failed open, a
 * finished close and a discard all reach the dispose hook through disposeOnce. No lock guards the
 * phase, the running close or the flags they share, so calls belong on the editor thread.
 */
#include "project/document.h"

#include "lib/errors.h"
#include "project/runtime.h"

namespace rk::project {

namespace {
// Reporting and re-admitting callbacks never change the phase or the outcome.
template <class Fn, class... Args>
void guarded(const Fn& fn, Args&&... args) {
  if (!fn) return;
  try {
    fn(std::forward<Args>(args)...);
  } catch (...) {
  }
}
}  // namespace

// Limits only the waiting: when ms runs out first, the work behind the future carries on.
Task<bool> settlesWithin(Future<Unit> future, std::int64_t ms) {
  if (future.ready()) co_return true;
  Promise<bool> race;
  auto& clock = *projectRuntime().clock;
  const auto timer = clock.callAfter(ms, [race]() mutable { race.resolve(false); });
  // Watched only after the timer exists, so the callback has an id to cancel; without the cancel,
  // a future that settles early would leave its timer pending.
  future.onSettled([race, &clock, timer]() mutable {
    clock.cancel(timer);
    race.resolve(true);
  });
  co_return co_await race.future().wait();
}

DocumentPtr ProjectDocument::create(ProjectId id, std::string projectDir, ProjectChildren children,
                                    ProjectDocumentOpts options) {
  return DocumentPtr(new ProjectDocument(asProjectId(id), std::move(projectDir),
                                         std::move(children), std::move(options)));
}

// Members initialise in the order the header declares them, so id_, sessionId_, options_ and ex_
// must stay declared ahead of gate_, which is built from them.
ProjectDocument::ProjectDocument(ProjectId id, std::string projectDir, ProjectChildren children,
                                 ProjectDocumentOpts options)
    : id_(std::move(id)),
      projectDir_(std::move(projectDir)),
      sessionId_(newSessionId()),
      children_(std::move(children)),
      options_(std::move(options)),
      ex_(projectRuntime().editor),
      gate_(MutationGate::create(ex_, id_, sessionId_, options_.isOriginCurrent)),
      jobs_(ProjectJobScope::create(ex_)),
      autosave_(AutosaveController::create(ex_)) {}

Task<edit::TimelineSession*> ProjectDocument::timelineSession(
    std::function<Task<edit::Timeline>()> load) {
  if (!timeline_) {
    auto initial = co_await load();
    // Another commit cannot have created it meanwhile: both run under the one lease.
    if (!timeline_) timeline_ = std::make_unique<edit::TimelineSession>(std::move(initial));
  }
  co_return timeline_.get();
}

void ProjectDocument::registerComposite(const std::string& tag, CompositeCompanion companion) {
  companions_[tag] = std::move(companion);
}

Task<void> ProjectDocument::runCompositeUndo(std::optional<std::string> tag) {
  if (!tag) co_return;
  auto it = companions_.find(*tag);
  if (it == companions_.end() || !it->second.onUndo) co_return;
  // Copied out of the map: registering the same tag again during the await would replace the
  // stored function while its coroutine may still use the captures.
  auto fn = it->second.onUndo;
  co_await fn();
}

Task<void> ProjectDocument::runCompositeRedo(std::optional<std::string> tag) {
  if (!tag) co_return;
  auto it = companions_.find(*tag);
  if (it == companions_.end() || !it->second.onRedo) co_return;
  auto fn = it->second.onRedo;
  co_await fn();
}

// ---- open ----

Future<OpenOutcome> ProjectDocument::open() {
  // The phase stays Opening for the whole load, so opened_ is what turns away a second call made
  // meanwhile.
  if (phase_ != ProjectPhase::Opening || opened_) {
    throw std::logic_error(std::string("open() called on a ") + phaseName(phase_) + " document");
  }
  opened_ = true;
  return spawnFuture(ex_, runOpen(shared_from_this()));
}

void ProjectDocument::notePublished() {
  if (children_.published) children_.published(childContext());
}

Task<OpenOutcome> ProjectDocument::runOpen(std::shared_ptr<ProjectDocument> self) {
  OpenOutcome outcome = OpenOutcome::Failed;
  try {
    if (self->children_.open) outcome = co_await self->children_.open(self->childContext());
  } catch (...) {
    outcome = OpenOutcome::Failed;
  }
  if (outcome == OpenOutcome::Failed) {
    // A failed open leaves nothing running.
    co_await self->disposeOnce(false);
  }
  // A close or discard during the load may have moved the phase on, and the load's result must not
  // overwrite that.
  if (self->phase_ == ProjectPhase::Opening) {
    self->phase_ = outcome == OpenOutcome::Loaded ? ProjectPhase::Open : ProjectPhase::Failed;
  }
  co_return outcome;
}

Task<void> ProjectDocument::disposeOnce(bool reportFailure) {
  if (disposed_) co_return;
  // Set before the await, so a discard that overlaps a failed open or a close cannot run the hook
  // twice.
  disposed_ = true;
  if (!children_.dispose) co_return;
  try {
    co_await children_.dispose(childContext());
  } catch (...) {
    if (reportFailure)
      guarded(options_.onDisposeFailed, id_, describeError(std::current_exception()));
  }
}

// ---- close ----

void ProjectDocument::failClose(Promise<CloseOutcome>& outcome) {
  phase_ = ProjectPhase::CloseFailed;
  guarded(options_.onCloseSaveFailed, id_);
  outcome.resolve(CloseOutcome{false});
}

Future<CloseOutcome> ProjectDocument::close() {
  if (phase_ == ProjectPhase::Closed) return resolvedFuture(CloseOutcome{true});
  if (closeRun_ && !closeRun_->ready()) return *closeRun_;

  Promise<CloseOutcome> outcome;
  auto run = outcome.future();
  closeRun_ = run;
  auto self = shared_from_this();
  run.onSettled([self, run] {
    // A retry may start as soon as the run is ready, before this callback has run; the comparison
    // keeps it from clearing the newer attempt.
    if (self->closeRun_ && self->closeRun_->sameAs(run)) self->closeRun_.reset();
  });

  try {
    if (options_.onBeginClose) options_.onBeginClose(id_);
    // A retry keeps showing CloseFailed until finishClose reaches Saving. A throw from
    // onBeginClose skips this and both drains, and ends in failClose.
    if (phase_ != ProjectPhase::CloseFailed) phase_ = ProjectPhase::Closing;
    auto gateDrained = gate_->beginClose();
    auto jobsDrained = jobs_->beginClose();
    asio::co_spawn(ex_, finishClose(self, gateDrained, jobsDrained, outcome), asio::detached);
  } catch (...) {
    failClose(outcome);
  }
  return run;
}

Task<void> ProjectDocument::finishClose(std::shared_ptr<ProjectDocument> self,
                                        Future<Unit> gateDrained, Future<Unit> jobsDrained,
                                        Promise<CloseOutcome> outcome) {
  bool saved = false;
  try {
    co_await gateDrained.wait();
    co_await jobsDrained.wait();
    self->phase_ = ProjectPhase::Saving;

    auto* session = self->timeline_.get();
    // Rearming comes before flush(), so the fresh write is among the saves that flush() waits for.
    if (session && session->isDirty() && self->options_.rearmTimelineSave) {
      self->options_.rearmTimelineSave(*self);
    }
    const auto budget = self->options_.finalSaveTimeoutMs;
    const bool flushed = co_await settlesWithin(self->autosave_->flush(), budget);
    // A settled flush does not prove that the write succeeded, so the dirty flag decides. Without
    // a session there is no timeline to save and this part passes.
    const bool timelineSaved = flushed && (!session || !session->isDirty());

    bool transcriptSaved = true;
    if (timelineSaved && self->children_.saveTranscript) {
      // settlesWithin takes a Future<Unit>, so a second promise signals that the write has ended,
      // well or badly. failed() is tested before get(), which turns an error into a plain false.
      // The budget applies to each wait separately: at the default 30,000 ms, flush and transcript
      // together can take up to 60,000 ms.
      auto write = spawnFuture(self->ex_, self->children_.saveTranscript(self->childContext()));
      Promise<Unit> settled;
      write.onSettled([settled]() mutable { settled.resolve(Unit{}); });
      transcriptSaved =
          co_await settlesWithin(settled.future(), budget) && !write.failed() && write.get();
    }
    saved = timelineSaved && transcriptSaved;
  } catch (...) {
    saved = false;
  }

  if (!saved) {
    self->failClose(outcome);
    co_return;
  }
  // The data is durable: tear down, and never offer a partly disposed document for editing.
  co_await self->disposeOnce(true);
  self->phase_ = ProjectPhase::Closed;
  outcome.resolve(CloseOutcome{true});
}

Future<Unit> ProjectDocument::discardClose() {
  if (phase_ == ProjectPhase::Closed) return resolvedFuture(Unit{});
  auto gateDrained = gate_->beginClose();
  auto jobsDrained = jobs_->beginClose();
  return spawnFuture(ex_, runDiscard(shared_from_this(), gateDrained, jobsDrained));
}

Task<void> ProjectDocument::runDiscard(std::shared_ptr<ProjectDocument> self,
                                       Future<Unit> gateDrained, Future<Unit> jobsDrained) {
  // An error from either drain is dropped so that the teardown and the Closed phase are still
  // reached.
  try {
    co_await gateDrained.wait();
    co_await jobsDrained.wait();
  } catch (...) {
  }
  co_await self->disposeOnce(true);
  self->phase_ = ProjectPhase::Closed;
}

void ProjectDocument::cancelClose() {
  // Does nothing in other phases, so a late cancel cannot bring back a document that a discard has
  // already closed.
  if (phase_ != ProjectPhase::CloseFailed) return;
  // A closed gate and job scope cannot reopen; fresh ones take over with the same identity.
  gate_ = MutationGate::create(ex_, id_, sessionId_, options_.isOriginCurrent);
  jobs_ = ProjectJobScope::create(ex_);
  phase_ = ProjectPhase::Open;
  guarded(options_.onReopen, id_);
}

}  // namespace rk::project

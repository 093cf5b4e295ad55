// The single in-memory owner of one open project: its phase, its mutation gate, its job scope,
// its autosave and its in-memory timeline. A close stops admitting work, drains what runs, saves
// the timeline and the chat transcript, and only once both are durable tears the children down;
// a failed final save keeps the document alive and editable until the user retries, discards or
// cancels. The project's real children are injected, so the lifecycle stands on its own.
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "edit_session/session.h"
#include "project/autosave.h"
#include "project/future.h"
#include "project/gate.h"
#include "project/jobs.h"
#include "project/types.h"

namespace rk::project {

class ProjectDocument;

enum class OpenOutcome { Loaded, Failed };

struct CloseOutcome {
  bool ok = false;
};

// What each child hook is given.
struct ChildContext {
  ProjectId id;
  SessionId sessionId;
  ProjectDocument* document = nullptr;
};

struct ProjectChildren {
  // Builds and loads the project's children.
  std::function<Task<OpenOutcome>(ChildContext)> open;
  // Optional: writes the chat transcript during the close's save; false on a real write failure.
  std::function<Task<bool>(ChildContext)> saveTranscript;
  // Tears every child down; called at most once per document.
  std::function<Task<void>(ChildContext)> dispose;
  // Optional: once per open, right after the registry published the loaded document, so what
  // starts here finds the project open.
  std::function<void(ChildContext)> published;
};

struct ProjectDocumentOpts {
  MutationGate::OriginTest isOriginCurrent;
  // Synchronously at the very start of every close attempt; a throw fails the close.
  std::function<void(const ProjectId&)> onBeginClose;
  // During the save, when the in-memory timeline is still dirty: a fresh write, full retries.
  std::function<void(ProjectDocument&)> rearmTimelineSave;
  std::function<void(const ProjectId&)> onCloseSaveFailed;
  std::function<void(const ProjectId&, const std::string& error)> onDisposeFailed;
  std::function<void(const ProjectId&)> onReopen;
  // How long a close waits for its final timeline and transcript writes before it ends as a
  // failed close (Retry, Discard, Cancel) instead of holding the application.
  std::int64_t finalSaveTimeoutMs = 30'000;
};

struct CompositeCompanion {
  std::function<Task<void>()> onUndo;
  std::function<Task<void>()> onRedo;
};

class ProjectDocument : public std::enable_shared_from_this<ProjectDocument> {
 public:
  static std::shared_ptr<ProjectDocument> create(ProjectId id, std::string projectDir,
                                                 ProjectChildren children,
                                                 ProjectDocumentOpts options = {});

  const ProjectId& id() const { return id_; }
  const SessionId& sessionId() const { return sessionId_; }
  // The folder this document owns; commits for any other folder never reach its gate.
  const std::string& projectDir() const { return projectDir_; }
  ProjectPhase phase() const { return phase_; }
  const std::shared_ptr<MutationGate>& gate() const { return gate_; }
  const std::shared_ptr<ProjectJobScope>& jobs() const { return jobs_; }
  AutosaveController& autosave() { return *autosave_; }
  const ProjectDocumentOpts& options() const { return options_; }

  // The in-memory session, or null until the first gated commit creates it.
  edit::TimelineSession* timeline() { return timeline_.get(); }
  // Creates the session once from what load answers. Call only under the gate's lease.
  Task<edit::TimelineSession*> timelineSession(std::function<Task<edit::Timeline>()> load);

  void registerComposite(const std::string& tag, CompositeCompanion companion);
  Task<void> runCompositeUndo(std::optional<std::string> tag);
  Task<void> runCompositeRedo(std::optional<std::string> tag);

  // Called once right after construction. Fails with "open() called on a <phase> document"
  // on any other phase.
  Future<OpenOutcome> open();
  // Called by the registry once it has published the loaded document: runs the children's
  // published step.
  void notePublished();
  // A second call while an attempt runs shares it; a call after it settled is a fresh attempt.
  Future<CloseOutcome> close();
  Future<CloseOutcome> retryClose() { return close(); }
  // Tears down without saving; ends in "closed" in every case.
  Future<Unit> discardClose();
  // Back to editing from "close-failed", with a fresh gate and job scope.
  void cancelClose();

 private:
  ProjectDocument(ProjectId id, std::string projectDir, ProjectChildren children,
                  ProjectDocumentOpts options);
  ChildContext childContext() { return {id_, sessionId_, this}; }
  static Task<OpenOutcome> runOpen(std::shared_ptr<ProjectDocument> self);
  static Task<void> finishClose(std::shared_ptr<ProjectDocument> self, Future<Unit> gateDrained,
                                Future<Unit> jobsDrained, Promise<CloseOutcome> outcome);
  static Task<void> runDiscard(std::shared_ptr<ProjectDocument> self, Future<Unit> gateDrained,
                               Future<Unit> jobsDrained);
  Task<void> disposeOnce(bool reportFailure);
  void failClose(Promise<CloseOutcome>& outcome);

  ProjectId id_;
  std::string projectDir_;
  SessionId sessionId_;
  ProjectChildren children_;
  ProjectDocumentOpts options_;
  asio::any_io_executor ex_;
  std::shared_ptr<MutationGate> gate_;
  std::shared_ptr<ProjectJobScope> jobs_;
  std::shared_ptr<AutosaveController> autosave_;
  ProjectPhase phase_ = ProjectPhase::Opening;
  std::optional<Future<CloseOutcome>> closeRun_;
  std::unique_ptr<edit::TimelineSession> timeline_;
  std::map<std::string, CompositeCompanion> companions_;
  bool disposed_ = false;
  bool opened_ = false;
};

using DocumentPtr = std::shared_ptr<ProjectDocument>;

// Settles true when the Future settled within ms, false when the time ran out first.
Task<bool> settlesWithin(Future<Unit> future, std::int64_t ms);

}  // namespace rk::project

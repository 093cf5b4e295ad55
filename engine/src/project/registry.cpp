/*
 * Takes projects through opening, open and closing, with a map or list for each stage. open starts
 * openWork, which publishes the loaded document in open_; close takes it out at once, keeps it in
 * closingDocs_ and lets settle put it back if the close failed. pending_ and closing_ hold the
 * runs themselves, so a repeated call can share a run and openWork can wait for a close. The
 * coroutines are spawned on the installed runtime's editor executor, so the runtime has to be
 * installed before they start.
 */
#include "project/registry.h"

#include "project/runtime.h"

namespace rk::project {

// The constructor is private so that a shared_ptr owns the registry: shared_from_this, used by
// open and close, needs one.
std::shared_ptr<ProjectDocumentRegistry> ProjectDocumentRegistry::create(DirFor dirFor,
                                                                         ChildrenFactory children,
                                                                         OptionsFactory options) {
  return std::shared_ptr<ProjectDocumentRegistry>(
      new ProjectDocumentRegistry(std::move(dirFor), std::move(children), std::move(options)));
}

ProjectDocumentRegistry::ProjectDocumentRegistry(DirFor dirFor, ChildrenFactory children,
                                                 OptionsFactory options)
    : dirFor_(std::move(dirFor)),
      childrenFor_(std::move(children)),
      optionsFor_(std::move(options)) {}

DocumentPtr ProjectDocumentRegistry::get(const ProjectId& id) const {
  for (const auto& [key, doc] : open_) {
    if (key == id) return doc;
  }
  return nullptr;
}

DocumentPtr ProjectDocumentRegistry::getAuthority(const ProjectId& id) const {
  if (auto doc = get(id)) return doc;
  auto it = closingDocs_.find(id);
  return it == closingDocs_.end() ? nullptr : it->second;
}

std::vector<DocumentPtr> ProjectDocumentRegistry::listOpen() const {
  std::vector<DocumentPtr> out;
  for (const auto& [key, doc] : open_) out.push_back(doc);
  return out;
}

DocumentPtr ProjectDocumentRegistry::firstCloseFailed() const {
  for (const auto& [key, doc] : open_) {
    if (doc->phase() == ProjectPhase::CloseFailed) return doc;
  }
  return nullptr;
}

// Replaces in place, so an id has one entry. A document put back after a failed close goes to the
// end, as close had removed it.
void ProjectDocumentRegistry::publish(const ProjectId& id, DocumentPtr doc) {
  for (auto& [key, existing] : open_) {
    if (key == id) {
      existing = std::move(doc);
      return;
    }
  }
  open_.emplace_back(id, std::move(doc));
}

// A null doc matches whatever is open under the id; otherwise a different document under that id
// stays.
void ProjectDocumentRegistry::unpublish(const ProjectId& id, const DocumentPtr& doc) {
  for (auto it = open_.begin(); it != open_.end(); ++it) {
    if (it->first == id && (!doc || it->second == doc)) {
      open_.erase(it);
      return;
    }
  }
}

// ---- open ----

Future<DocumentPtr> ProjectDocumentRegistry::open(const ProjectId& id) {
  if (auto doc = get(id)) return resolvedFuture(doc);
  // A doomed open is not shared: a new one takes its place in pending_, then waits for the close
  // that doomed the old one.
  if (auto it = pending_.find(id); it != pending_.end() && !*it->second.doomed) {
    return it->second.run;
  }
  auto doomed = std::make_shared<bool>(false);
  auto run = spawnFuture(projectRuntime().editor, openWork(shared_from_this(), id, doomed));
  pending_[id] = PendingOpen{run, doomed};
  auto self = shared_from_this();
  run.onSettled([self, id, run] {
    // sameAs keeps a replaced run from erasing its successor's entry.
    if (auto it = self->pending_.find(id);
        it != self->pending_.end() && it->second.run.sameAs(run)) {
      self->pending_.erase(it);
    }
  });
  return run;
}

Task<DocumentPtr> ProjectDocumentRegistry::openWork(std::shared_ptr<ProjectDocumentRegistry> self,
                                                    ProjectId id, std::shared_ptr<bool> doomed) {
  if (auto it = self->closing_.find(id); it != self->closing_.end()) {
    // Copied, because the entry is erased when the close settles.
    auto closing = it->second;
    try {
      co_await closing.wait();
    } catch (...) {
      // Only that it settled matters.
    }
  }
  // The close may have come during the wait. No document has been created yet, so there is nothing
  // to tear down.
  if (*doomed) throw ProjectOpenError("open of " + id + " was cancelled by a close");
  // If the close waited for failed, settle put its document back; that one is answered rather than
  // a second.
  if (auto doc = self->get(id)) co_return doc;

  auto doc =
      ProjectDocument::create(id, self->dirFor_(id), self->childrenFor_(id),
                              self->optionsFor_ ? self->optionsFor_(id) : ProjectDocumentOpts{});
  const auto outcome = co_await doc->open().wait();
  if (outcome != OpenOutcome::Loaded) throw ProjectOpenError("could not open project " + id);
  // A close overtook this open: the close tears it down, nobody else may see it.
  if (*doomed) co_return doc;
  self->publish(id, doc);
  doc->notePublished();
  co_return doc;
}

// ---- close ----

Future<CloseOutcome> ProjectDocumentRegistry::recordClose(const ProjectId& id,
                                                          Future<CloseOutcome> run) {
  closing_[id] = run;
  auto self = shared_from_this();
  run.onSettled([self, id, run] {
    if (auto it = self->closing_.find(id); it != self->closing_.end() && it->second.sameAs(run)) {
      self->closing_.erase(it);
    }
  });
  return run;
}

// Tries an open document, then an open in flight, then a close in flight; an unknown id counts as
// closed. With two closes during one open, the first dooms it and the second, finding it doomed,
// gets the first's recorded run.
Future<CloseOutcome> ProjectDocumentRegistry::close(const ProjectId& id) {
  auto& ex = projectRuntime().editor;
  if (auto doc = get(id)) {
    // The project stops being open the moment its close starts.
    unpublish(id, doc);
    // get no longer finds the document, but getAuthority must until settle is done.
    closingDocs_[id] = doc;
    // The document's close starts now (its gate refuses from this instant); settle awaits it.
    auto closing = doc->close();
    return recordClose(id, spawnFuture(ex, settle(shared_from_this(), id, doc, closing)));
  }
  if (auto it = pending_.find(id); it != pending_.end() && !*it->second.doomed) {
    *it->second.doomed = true;
    return recordClose(id, spawnFuture(ex, closeAfterOpen(shared_from_this(), id, it->second.run)));
  }
  if (auto it = closing_.find(id); it != closing_.end()) return it->second;
  return resolvedFuture(CloseOutcome{true});
}

Task<CloseOutcome> ProjectDocumentRegistry::settle(std::shared_ptr<ProjectDocumentRegistry> self,
                                                   ProjectId id, DocumentPtr doc,
                                                   Future<CloseOutcome> closing) {
  self->closingDocs_[id] = doc;
  CloseOutcome outcome{false};
  try {
    outcome = co_await closing.wait();
  } catch (...) {
    outcome = CloseOutcome{false};
  }
  if (outcome.ok) {
    self->unpublish(id, doc);
  } else if (!self->get(id)) {
    // Retained, live and editable, until Retry, Discard or Cancel.
    self->publish(id, doc);
  }
  // Only this document's own entry goes, not one that a different document has taken.
  if (auto it = self->closingDocs_.find(id); it != self->closingDocs_.end() && it->second == doc) {
    self->closingDocs_.erase(it);
  }
  co_return outcome;
}

Task<CloseOutcome> ProjectDocumentRegistry::closeAfterOpen(
    std::shared_ptr<ProjectDocumentRegistry> self, ProjectId id, Future<DocumentPtr> opening) {
  DocumentPtr doc;
  try {
    doc = co_await opening.wait();
  } catch (...) {
    doc = nullptr;
  }
  if (!doc) {
    // The open can fail by being doomed while it waited for an earlier close. If that close
    // failed, its document is open again and is closed here; otherwise nothing is left to close.
    doc = self->get(id);
    if (!doc) co_return CloseOutcome{true};
    self->unpublish(id, doc);
  }
  self->closingDocs_[id] = doc;
  Future<CloseOutcome> closing;
  try {
    closing = doc->close();
  } catch (...) {
    co_return CloseOutcome{false};
  }
  co_return co_await settle(self, id, doc, closing);
}

Future<Unit> ProjectDocumentRegistry::discardClose(const ProjectId& id) {
  auto doc = get(id);
  if (!doc) return resolvedFuture(Unit{});
  auto run = doc->discardClose();
  auto self = shared_from_this();
  run.onSettled([self, id, doc] { self->unpublish(id, doc); });
  return run;
}

void ProjectDocumentRegistry::cancelClose(const ProjectId& id) {
  if (auto doc = get(id)) doc->cancelClose();
}

Future<CloseOutcome> ProjectDocumentRegistry::whenIdle() {
  return spawnFuture(projectRuntime().editor, idleWork(shared_from_this()));
}

Task<CloseOutcome> ProjectDocumentRegistry::idleWork(
    std::shared_ptr<ProjectDocumentRegistry> self) {
  // Stays false once a close failed: a failed first round and a successful retry still give false.
  // Closes settled before this work starts are not seen, so with none in progress the answer is
  // true.
  bool ok = true;
  // A repeated close replaces the recorded one, so one round is not enough.
  while (!self->closing_.empty()) {
    std::vector<Future<CloseOutcome>> round;
    for (const auto& [id, run] : self->closing_) round.push_back(run);
    co_await whenAllSettled(round).wait();
    for (const auto& run : round) {
      if (run.failed() || !run.get().ok) ok = false;
    }
  }
  co_return CloseOutcome{ok};
}

}  // namespace rk::project

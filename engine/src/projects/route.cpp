#include "projects/route.h"

#include "app/route.h"
#include "edit/engine.h"
#include "project/coordinator.h"
#include "projects/timeline_check.h"

namespace rk::projects {

ProjectRoute::ProjectRoute(Engine& engine, std::shared_ptr<ProjectsStore> store,
                           std::shared_ptr<project::ProjectDocumentRegistry> documents,
                           std::shared_ptr<FsLike> fs)
    : engine_(engine),
      store_(std::move(store)),
      documents_(std::move(documents)),
      fs_(std::move(fs)) {}

std::optional<std::string> ProjectRoute::routedId() const {
  return app::routeProjectId(engine_.route());
}

ProjectRoute::Flight::Flight(ProjectRoute& route, RouteStage stage)
    : route_(route), token_(++route.flight_) {
  if (route.stage_ == RouteStage::AtRest) route.rest_ = project::Promise<project::Unit>();
  route.stage_ = stage;
}

ProjectRoute::Flight::~Flight() {
  if (token_ != route_.flight_) return;
  route_.stage_ = RouteStage::AtRest;
  route_.rest_.resolve(project::Unit{});
}

project::Future<project::Unit> ProjectRoute::whenAtRest() const {
  if (stage_ == RouteStage::AtRest) return project::resolvedFuture(project::Unit{});
  return rest_.future();
}

RouteStanding ProjectRoute::standing() const {
  if (stage_ != RouteStage::AtRest) return RouteStanding{stage_, requested_, std::nullopt};
  const auto routed = routedId();
  if (!routed) return RouteStanding{};
  if (refused_ && refused_->first == *routed) {
    return RouteStanding{RouteStage::AtRest, routed, refused_->second};
  }
  // At rest the routed project holds its document unless its open was refused.
  if (!documents_->get(*routed)) {
    return RouteStanding{RouteStage::AtRest, routed, std::string(kCouldNotOpenProject)};
  }
  return RouteStanding{RouteStage::AtRest, routed, std::nullopt};
}

Task<Json> ProjectRoute::set(std::string route) {
  if (!app::isAcceptedRoute(route)) {
    throw RouteError("The route must be / or /p/ followed by a project id.");
  }
  const std::optional<std::string> target = app::routeProjectId(route);
  if (target && openingHeld_) throw RouteError(*openingHeld_);
  const std::uint64_t run = ++run_;
  Flight flight(*this, target ? RouteStage::Navigating : RouteStage::Closing);

  // Leaving a project closes its document, without waiting here: the wait below covers it. A
  // close that fails asks its question with this destination (askAboutFailedClose).
  std::optional<std::string> closing;
  if (requested_ && requested_ != target) {
    closing = requested_;
    switchTargets_[*closing] = target;
    documents_->close(*closing);
  }
  requested_ = target;

  co_await documents_->whenIdle().wait();
  // A Save As in progress copies the folder first: an open now would take the project's old
  // place, and the copy is the user's to keep.
  if (saving_.valid() && !saving_.ready()) {
    auto copied = saving_.wait();
    co_await std::move(copied);
  }
  if (closing) {
    auto left = documents_->get(*closing);
    if (!left || left->phase() != project::ProjectPhase::CloseFailed)
      switchTargets_.erase(*closing);
  }
  auto failed = documents_->firstCloseFailed();
  if (stale(run)) co_return Json{{"route", engine_.route()}};

  // A project whose final save failed keeps the editor until the user settles it: go back to
  // it, whatever the destination, before anything else is opened or marked active.
  if (failed && failed->id() != target) {
    requested_ = failed->id();
    // A close this run started has asked already; an older one is asked again, now with this
    // destination.
    if (failed->id() != closing) {
      switchTargets_[failed->id()] = target;
      askAboutFailedClose(failed->id());
    }
    co_return co_await engine_.setRoute("/p/" + failed->id());
  }

  if (!target) co_return co_await engine_.setRoute(std::string(app::kHomeRoute));

  std::string failure;
  std::string dir;
  try {
    dir = textOf(co_await store_->open(*target), "path");
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (stale(run)) co_return Json{{"route", engine_.route()}};
  // A timeline the editor cannot show stops the open before the document claims the folder: the
  // page shows why instead of panes, and the files stay exactly as they were.
  if (failure.empty() && !dir.empty()) {
    failure = (co_await timelineRefusal(ProjectStoreAccess(dir, fs_))).value_or("");
  }
  if (stale(run)) co_return Json{{"route", engine_.route()}};
  if (failure.empty()) {
    project::DocumentPtr doc;
    try {
      doc = co_await documents_->open(*target).wait();
    } catch (const std::exception&) {
      failure = kCouldNotOpenProject;
    }
    if (stale(run)) co_return Json{{"route", engine_.route()}};
    // The starter tracks are part of opening, whoever is watching: an agent that opens a project
    // with no page attached finds the same timeline a user would. A newer run writes nothing for
    // this one; a broken timeline file is left alone and reported where it is shown.
    if (doc) {
      try {
        auto seed = edit::ensureStarterTimeline(ProjectStoreAccess(doc->projectDir(), fs_),
                                                [this, run] { return !stale(run); });
        auto seeded = seed.wait();
        co_await std::move(seeded);
      } catch (const std::exception&) {
      }
      if (stale(run)) co_return Json{{"route", engine_.route()}};
    }
  }
  co_await engine_.setRoute(route);
  if (failure.empty()) {
    refused_.reset();
  } else {
    refused_.emplace(*target, failure);
  }
  // The list order follows the activation just stamped.
  co_await store_->refresh();
  if (!failure.empty()) throw RouteOpenError(failure);
  co_return Json{{"route", engine_.route()}};
}

Task<Json> ProjectRoute::saveAs(std::string id, std::string folder) {
  // A destination that will be refused must not cost the undo history and a close; the
  // project's own folder needs no copy.
  if (!co_await store_->checkSaveAsDestination(id, folder)) {
    co_return co_await store_->saveAs(id, folder);
  }
  // Judged once the route is at rest: a project being opened or closed has no settled place yet.
  while (stage_ != RouteStage::AtRest) {
    auto rest = whenAtRest().wait();
    co_await std::move(rest);
  }
  // Only the project the route names is closed and opened again; any other is copied as it is
  // (a copy carries unsaved edits of a document that is still open).
  const bool shown = requested_ == id && documents_->get(id) != nullptr;
  const std::uint64_t run = ++run_;
  Flight flight(*this, RouteStage::SavingAs);
  project::Promise<project::Unit> saved;
  saving_ = saved.future();
  struct Settle {
    project::Promise<project::Unit> promise;
    ~Settle() { promise.resolve(project::Unit{}); }
  } settle{saved};

  std::optional<project::ClosingHold> leaving;
  if (shown) {
    leaving.emplace(documents_->get(id)->projectDir());
    auto close = documents_->close(id).wait();
    const auto closed = co_await std::move(close);
    if (!closed.ok) {
      throw ProjectBusyError(
          "The project couldn't be closed cleanly, so it was not saved elsewhere.");
    }
  }
  std::exception_ptr failure;
  Json summary;
  try {
    summary = co_await store_->saveAs(id, folder);
  } catch (...) {
    failure = std::current_exception();
  }
  // The project's place is settled: its new folder, or its old one after a failed copy.
  if (leaving) leaving->release();
  // The project opens again, at its new place or at its old one when the copy failed, only when
  // the editor is still meant to show it: a navigation that began meanwhile went elsewhere.
  if (shown && !stale(run)) {
    try {
      auto open = documents_->open(id).wait();
      co_await std::move(open);
      refused_.reset();
    } catch (...) {
      if (!stale(run)) {
        refused_.emplace(id, kCouldNotOpenProject);
        if (!failure) throw RouteOpenError(kCouldNotOpenProject);
      }
    }
  }
  if (failure) std::rethrow_exception(failure);
  co_return summary;
}

void ProjectRoute::askAboutFailedClose(const std::string& id) {
  const auto it = switchTargets_.find(id);
  const std::optional<std::string> target = it == switchTargets_.end() ? std::nullopt : it->second;
  engine_.events().emit("project_close_failed",
                        Json{{"projectId", id},
                             {"message", kCloseFailedMessage},
                             {"target", target ? Json(*target) : Json(nullptr)},
                             {"kind", "failed"}});
}

project::DocumentPtr ProjectRoute::failedClose(const std::string& id) const {
  auto doc = documents_->get(id);
  if (!doc || doc->phase() != project::ProjectPhase::CloseFailed) throw NoFailedCloseError();
  return doc;
}

Task<Json> ProjectRoute::retryClose(std::string id) {
  failedClose(id);
  Flight flight(*this, RouteStage::Closing);
  const auto outcome = co_await documents_->retryClose(id).wait();
  if (!outcome.ok) co_return Json{{"ok", false}, {"route", engine_.route()}};
  co_return co_await finishSwitch(id);
}

Task<Json> ProjectRoute::discardClose(std::string id) {
  // Discard at the quit question: the routed project is still open, and it goes with nothing
  // saved, as after a failed close.
  auto doc = documents_->get(id);
  const bool openHere = doc && doc->phase() == project::ProjectPhase::Open && routedId() == id;
  if (!openHere) failedClose(id);
  Flight flight(*this, RouteStage::Closing);
  co_await documents_->discardClose(id).wait();
  co_return co_await finishSwitch(id);
}

Task<Json> ProjectRoute::cancelClose(std::string id) {
  failedClose(id);
  documents_->cancelClose(id);
  switchTargets_.erase(id);
  co_return Json{{"ok", true}, {"route", engine_.route()}};
}

Task<Json> ProjectRoute::finishSwitch(std::string id) {
  std::optional<std::string> target;
  if (auto it = switchTargets_.find(id); it != switchTargets_.end()) {
    target = it->second;
    switchTargets_.erase(it);
  }
  Json answer = Json{{"ok", true}};
  // The editor only moves on when it is still on the project that just closed.
  if (routedId() != id) {
    answer["route"] = engine_.route();
    co_return answer;
  }
  try {
    auto moved = set(target ? "/p/" + *target : std::string(app::kHomeRoute));
    answer["route"] = (co_await std::move(moved))["route"];
  } catch (const std::exception& e) {
    // The close itself succeeded; the destination could not be opened.
    answer["route"] = engine_.route();
    answer["error"] = e.what();
  }
  co_return answer;
}

}  // namespace rk::projects

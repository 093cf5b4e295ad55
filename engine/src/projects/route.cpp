#include "projects/route.h"

#include "app/route.h"

namespace rk::projects {

ProjectRoute::ProjectRoute(Engine& engine, std::shared_ptr<ProjectsStore> store,
                           std::shared_ptr<project::ProjectDocumentRegistry> documents)
    : engine_(engine), store_(std::move(store)), documents_(std::move(documents)) {}

std::optional<std::string> ProjectRoute::routedId() const {
  return app::routeProjectId(engine_.route());
}

Task<Json> ProjectRoute::set(std::string route) {
  if (!app::isAcceptedRoute(route)) {
    throw RouteError("The route must be / or /p/ followed by a project id.");
  }
  const std::optional<std::string> target = app::routeProjectId(route);
  const std::uint64_t run = ++run_;

  // Leaving a project closes its document, without waiting here: the wait below covers it.
  if (requested_ && requested_ != target) documents_->close(*requested_);
  requested_ = target;

  co_await documents_->whenIdle().wait();
  if (stale(run)) co_return Json{{"route", engine_.route()}};

  // A project whose final save failed keeps the editor until the user settles it: go back to
  // it, whatever the destination, before anything else is opened or marked active.
  if (auto failed = documents_->firstCloseFailed(); failed && failed->id() != target) {
    requested_ = failed->id();
    engine_.events().emit("project_close_failed",
                          Json{{"failedId", failed->id()},
                               {"target", target ? Json(*target) : Json(nullptr)},
                               {"kind", "failed"}});
    co_return co_await engine_.setRoute("/p/" + failed->id());
  }

  if (!target) co_return co_await engine_.setRoute(std::string(app::kHomeRoute));

  std::string failure;
  try {
    co_await store_->open(*target);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (stale(run)) co_return Json{{"route", engine_.route()}};
  if (failure.empty()) {
    try {
      co_await documents_->open(*target).wait();
    } catch (const std::exception&) {
      failure = kCouldNotOpenProject;
    }
    if (stale(run)) co_return Json{{"route", engine_.route()}};
  }
  co_await engine_.setRoute(route);
  // The list order follows the activation just stamped.
  co_await store_->refresh();
  if (!failure.empty()) throw RouteOpenError(failure);
  co_return Json{{"route", engine_.route()}};
}

}  // namespace rk::projects

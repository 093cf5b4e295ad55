// The application route as the engine runs it: setting the route opens and closes project
// documents exactly as a user's navigation would.
//
//   route_set "/p/b" while "/p/a" is shown:
//     close a (not awaited) -> wait until no close is pending -> a failed close elsewhere?
//     go back to that project and ask Retry / Discard / Cancel -> else mark b active -> open
//     b's document -> seed the starter tracks of a timeline without any -> route "/p/b"
//
// Each call is one run; a newer run cancels the older one's remaining steps, and only the newest
// run moves the route.
//
// Save As of the open project is a navigation of its own: close it (its final save), copy the
// folder, open it again at its new place; a navigation that starts meanwhile waits for the copy
// and then goes where it was asked, and the saved project is opened again only when the route
// still names it.
//
// Whoever acts on "the project the editor works on" (an agent's call) asks for the standing: at
// rest, the routed project (or why the editor refused to open it); in flight, where the newest
// navigation goes. The route is never between documents at rest.
//
// A close whose final save failed is a question to the user (project_close_failed): Retry,
// Discard or Cancel. Retry and Discard, once the project is closed, finish the switch the user
// had asked for; Cancel returns to editing the project.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/engine.h"
#include "lib/fs_like.h"
#include "project/future.h"
#include "project/registry.h"
#include "projects/projects_store.h"

namespace rk::projects {

inline constexpr const char* kCouldNotOpenProject =
    "Couldn't open this project — its files may be missing or unreadable.";

// The routed project could not be marked active or opened; the route still names it so the
// UI shows the message in its place.
class RouteOpenError : public TavroError {
 public:
  explicit RouteOpenError(const std::string& message) : TavroError("route_open", message, true) {}
};

// What the question about a failed close says, word for word as the dialog shows it.
inline constexpr const char* kCloseFailedMessage =
    "The final save failed, so the project wasn't closed and your work is still here. Retry the "
    "save, discard the unsaved changes, or keep editing.";

// Retry, Discard or Cancel asked of a project whose close has not failed.
class NoFailedCloseError : public TavroError {
 public:
  NoFailedCloseError()
      : TavroError("no_failed_close", "This project has no failed close to answer.", true) {}
};

// What the route is doing: nothing (at rest), going to a project, saving the open project
// elsewhere, or closing (leaving for the project list, or a failed close being retried or
// discarded).
enum class RouteStage { AtRest, Navigating, SavingAs, Closing };

struct RouteStanding {
  RouteStage stage = RouteStage::AtRest;
  // At rest: the routed project (none: the project list). In flight: the project the newest
  // navigation goes to (none: the project list).
  std::optional<std::string> project;
  // At rest on a project the editor could not open: why.
  std::optional<std::string> refusal;
};

class ProjectRoute {
 public:
  ProjectRoute(Engine& engine, std::shared_ptr<ProjectsStore> store,
               std::shared_ptr<project::ProjectDocumentRegistry> documents,
               std::shared_ptr<FsLike> fs);

  // Runs the open and close sequence for the route and answers {route}. Editor thread only.
  Task<Json> set(std::string route);
  // The project of the engine's current route.
  std::optional<std::string> routedId() const;
  RouteStanding standing() const;
  // Settles once the route is at rest (at once when it is).
  project::Future<project::Unit> whenAtRest() const;
  // Save As: the open project goes through close, copy and a reopen at its new place; any other
  // is copied where it is. A destination that will be refused costs nothing: it is judged before
  // the close. Answers the project's summary at its new place.
  Task<Json> saveAs(std::string id, std::string folder);
  // While a reason is set, a route to a project is refused with it as the message (the program
  // is being replaced by an update); the route "/" is always taken. Editor thread only.
  void holdOpening(std::optional<std::string> reason) { openingHeld_ = std::move(reason); }

  // Sends project_close_failed {projectId, message, target, kind} for a retained failed close;
  // target is where the interrupted switch was going (null: the project picker).
  void askAboutFailedClose(const std::string& id);
  // The answers. Each refuses with NoFailedCloseError unless the project's close failed (Discard
  // also takes the routed project while it is open: the quit question's "Discard changes"). Retry
  // answers {ok, route}: ok false when the save failed again (the question is asked again);
  // after a clean close, and after a discard, the interrupted switch goes on. Cancel returns the
  // project to editing and answers {ok true, route}.
  Task<Json> retryClose(std::string id);
  Task<Json> discardClose(std::string id);
  Task<Json> cancelClose(std::string id);

 private:
  // Holds the route in flight for one step; its end, whichever way it ends, puts the route at rest
  // unless a newer step is in flight by then.
  class Flight {
   public:
    Flight(ProjectRoute& route, RouteStage stage);
    ~Flight();
    Flight(const Flight&) = delete;
    Flight& operator=(const Flight&) = delete;

   private:
    ProjectRoute& route_;
    std::uint64_t token_;
  };

  bool stale(std::uint64_t run) const { return run != run_; }
  project::DocumentPtr failedClose(const std::string& id) const;
  // After the failed project closed: on to where the switch was going.
  Task<Json> finishSwitch(std::string id);

  Engine& engine_;
  std::shared_ptr<ProjectsStore> store_;
  std::shared_ptr<project::ProjectDocumentRegistry> documents_;
  std::shared_ptr<FsLike> fs_;
  std::uint64_t run_ = 0;
  // The project the newest run is for: what a later route change closes, also while its open
  // is still in flight.
  std::optional<std::string> requested_;
  // Where a switch away from a project was going, kept while its close is unsettled.
  std::map<std::string, std::optional<std::string>> switchTargets_;
  std::optional<std::string> openingHeld_;
  RouteStage stage_ = RouteStage::AtRest;
  std::uint64_t flight_ = 0;
  project::Promise<project::Unit> rest_;
  // The Save As in progress; a navigation waits for its copy before it opens anything.
  project::Future<project::Unit> saving_;
  // The project the editor last refused to open, and why.
  std::optional<std::pair<std::string, std::string>> refused_;
};

}  // namespace rk::projects

// The application route as the engine runs it: setting the route opens and closes project
// documents exactly as a user's navigation would.
//
//   route_set "/p/b" while "/p/a" is shown:
//     close a (not awaited) -> wait until no close is pending -> a failed close elsewhere?
//     go back to that project and ask Retry / Discard / Cancel -> else mark b active -> open
//     b's document -> route "/p/b"
//
// Each call is one run; a newer run cancels the older one's remaining steps, and only the newest
// run moves the route.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/engine.h"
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

class ProjectRoute {
 public:
  ProjectRoute(Engine& engine, std::shared_ptr<ProjectsStore> store,
               std::shared_ptr<project::ProjectDocumentRegistry> documents);

  // Runs the open and close sequence for the route and answers {route}. Editor thread only.
  Task<Json> set(std::string route);
  // The project of the engine's current route.
  std::optional<std::string> routedId() const;

 private:
  bool stale(std::uint64_t run) const { return run != run_; }

  Engine& engine_;
  std::shared_ptr<ProjectsStore> store_;
  std::shared_ptr<project::ProjectDocumentRegistry> documents_;
  std::uint64_t run_ = 0;
  // The project the newest run is for: what a later route change closes, also while its open
  // is still in flight.
  std::optional<std::string> requested_;
};

}  // namespace rk::projects

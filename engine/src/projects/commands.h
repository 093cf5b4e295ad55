// The engine's command table for projects: the list, create, rename, duplicate, Save As, delete,
// bundles, settings, the answers to a failed close (Retry, Discard, Cancel), notices, and the
// application route (route_set, which replaces the façade's plain route change with the open and
// close sequence). State reaches the UI as events: projects_changed carries the store's state,
// route_changed the route, project_close_failed the Retry / Discard / Cancel question,
// project_notices a project's current warnings.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "app/engine.h"
#include "lib/fs_like.h"
#include "project/registry.h"
#include "projects/projects_store.h"
#include "projects/route.h"

namespace rk::projects {

struct ProjectsOptions {
  // The file access of the registry and stores (HostFs on the desktop).
  std::shared_ptr<FsLike> fs;
  // Empty: the data root's projects folder and projects.json.
  std::string projectsRoot;
  std::string registryPath;
  // The document registry the route opens and closes documents through.
  std::shared_ptr<project::ProjectDocumentRegistry> documents;
  // Where the project layer's error reports go (scope, message); empty: standard error.
  std::function<void(const std::string& scope, const std::string& message)> report;
};

// What the commands share; kept alive by the command table.
struct ProjectsArea {
  ProjectsOptions options;
  std::shared_ptr<ProjectsStore> store;
  std::unique_ptr<ProjectRoute> route;

  ProjectRegistry registry() const;
};

// Registers the commands on the engine (after the façade's own, so route_set is replaced).
std::shared_ptr<ProjectsArea> registerProjectCommands(Engine& engine, ProjectsOptions options);

}  // namespace rk::projects

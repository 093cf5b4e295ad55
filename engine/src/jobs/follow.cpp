#include "jobs/follow.h"

#include "project/coordinator.h"
#include "store/session.h"

namespace rk::jobs {

Task<ProjectStoreAccess> storeWhereProjectLives(ProjectStoreAccess store) {
  // Each pass follows one settled move; a project saved elsewhere again meanwhile takes another.
  for (int pass = 0; pass < 8; ++pass) {
    if (project::isProjectFolderHeld(store.projectDir())) {
      auto released = project::whenProjectFolderReleased(store.projectDir());
      auto wait = released.wait();
      co_await std::move(wait);
    }
    const std::string now = followProjectDir(store.projectDir());
    if (now == store.projectDir()) break;
    store = ProjectStoreAccess(now, store.sharedFs());
  }
  co_return store;
}

bool refusedForMove(const ProjectStoreAccess& store) {
  return project::isProjectFolderHeld(store.projectDir()) || isProjectDirLeft(store.projectDir());
}

}  // namespace rk::jobs

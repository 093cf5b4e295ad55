#include "jobs/follow.h"

#include "project/coordinator.h"
#include "store/session.h"

namespace rk::jobs {

Task<std::optional<ProjectStoreAccess>> storeWhereProjectLives(ProjectStoreAccess store) {
  // Each pass follows one settled move; a project saved elsewhere again meanwhile takes another.
  for (int pass = 0; pass < 8; ++pass) {
    if (project::isProjectFolderHeld(store.projectDir())) {
      auto released = project::whenProjectFolderReleased(store.projectDir());
      auto wait = released.wait();
      co_await std::move(wait);
    }
    // A folder's incarnation moves on by one when its project is deleted or saved elsewhere:
    // the store's project is the folder's as long as it has not moved on, and it went where the
    // folder was left for when that move is the one step since.
    const std::uint64_t folderNow = projectDirIncarnation(store.projectDir());
    if (!isProjectDirLeft(store.projectDir())) {
      if (folderNow != store.incarnation()) co_return std::nullopt;
      break;
    }
    if (folderNow != store.incarnation() && folderNow != store.incarnation() + 1) {
      co_return std::nullopt;
    }
    store = ProjectStoreAccess(followProjectDir(store.projectDir()), store.sharedFs());
  }
  co_return store;
}

bool refusedForMove(const ProjectStoreAccess& store) {
  return project::isProjectFolderHeld(store.projectDir()) || isProjectDirLeft(store.projectDir());
}

}  // namespace rk::jobs

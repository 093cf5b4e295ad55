// Where the project of a background job lives now. A job outlives its turn and its project's
// close, and a Save As may move the project while it runs: the folder it was started in is then a
// copy that stays as it was. Before a job writes anything (lands media, settles its record, posts
// its note) it waits out a Save As that is still moving the project and follows the move, so the
// work lands in the folder the project has now. Editor thread only.
#pragma once
#include <optional>

#include "lib/runtime.h"
#include "store/store.h"

namespace rk::jobs {

// The store itself when its folder never moved; else a store of the folder the project moved to;
// nothing when the project lives nowhere the process knows of (deleted, or saved elsewhere and
// its folder since given to another project): a job then writes and tells nothing, since the
// project now in that folder is not the one it was started for.
Task<std::optional<ProjectStoreAccess>> storeWhereProjectLives(ProjectStoreAccess store);

// Whether a change refused as closing was refused because a Save As is moving the project (or has
// moved it): tried again where the project lives, it can land.
bool refusedForMove(const ProjectStoreAccess& store);

}  // namespace rk::jobs

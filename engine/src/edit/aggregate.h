// One point-in-time view of a project that includes unsaved edits, for Duplicate, Save As and the
// project bundle: the in-memory timeline when the project is open, else the one on disk.
#pragma once
#include <string>

#include "edit_session/transition.h"
#include "lib/json.h"
#include "lib/runtime.h"
#include "store/store.h"

namespace rk::edit {

struct ProjectAggregate {
  std::string projectDir;
  Timeline timeline;
  // "memory" when an open document held an in-memory timeline, else "disk".
  std::string timelineSource = "disk";
  // The catalog: {version?, clips, folders}; {version 1, clips [], folders []} when unreadable.
  Json library;
  // The parsed internals/project.json, or null.
  Json project;
};

// Never throws: an unreadable timeline becomes an empty one.
Task<ProjectAggregate> projectAggregate(ProjectStoreAccess store);

}  // namespace rk::edit

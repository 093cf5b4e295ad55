// Whether a project's timeline file can be opened, asked before the project's document opens: a
// file that cannot be read, is not JSON, is not a timeline object or fails validation stops the
// open, so no pane mounts over a timeline it cannot show and nothing is written to the folder.
#pragma once
#include "lib/runtime.h"
#include "store/store.h"

namespace rk::projects {

// True when timeline.json is absent (the open seeds the starter tracks) or holds a valid
// timeline. Never writes.
Task<bool> timelineOpenable(ProjectStoreAccess store);

}  // namespace rk::projects

// Whether a project's timeline file can be opened, asked before the project's document opens: a
// file that cannot be read, is not JSON, is not a timeline object or fails validation stops the
// open, so no pane mounts over a timeline it cannot show and nothing is written to the folder.
#pragma once
#include <optional>
#include <string>

#include "lib/runtime.h"
#include "store/store.h"

namespace rk::projects {

// Nothing when timeline.json is absent (the open seeds the starter tracks) or holds a valid
// timeline; else the sentence the open is refused with: for a timeline that reads but breaks a
// rule (two clips with one id, say), "timeline.json is malformed; refusing to overwrite it — "
// and its first three errors, so the user and an agent learn what is wrong; for one that cannot
// be read at all, the general sentence. Never writes.
Task<std::optional<std::string>> timelineRefusal(ProjectStoreAccess store);

}  // namespace rk::projects

// The project family: list, create, activate, rename and duplicate projects, read the open
// project's state, and change its canvas. They work on the project registry of the data root.
// Activating a project here only records it as active in projects.json; the window and the
// conversation stay on the project the call runs in. Deleting is deliberately not a tool.
#pragma once
#include <optional>
#include <string>

#include "tools/host/registry.h"

namespace rk::tools {

// The id of the project a call runs in: the `id` of internals/project.json when it is a safe
// id, else the folder's last segment.
Task<std::string> currentProjectId(const ClientToolContext& ctx);
// A project reference typed by a model: when it contains "/" or "\" and names an existing
// folder, that folder's last segment; otherwise the reference itself. Nothing unless the result
// is a safe project id. Only path-shaped references touch the file system.
std::optional<std::string> resolveProjectRef(FsLike& fs, const std::string& ref);

void registerProjectTools(ClientToolRegistry& registry);

}  // namespace rk::tools

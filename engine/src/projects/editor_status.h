// What an attached page must know about the routed project to draw its frame: whether its
// document is open, why it could not be opened, and whether edits have not reached the disk yet
// (the page asks before quitting then). Sent as `editor_status`
// {projectId, loaded, error, dirty} at every attach and route change, and whenever the routed
// project's unsaved state flips.
#pragma once
#include "app/engine.h"
#include "lib/json.h"
#include "projects/assembly.h"

namespace rk::projects {

// The status for the engine's current route. Editor thread only.
Json editorStatus(const Engine& engine, const ProjectLayer& layer);

// Publishes the status on the engine's events. The layer must outlive the engine's editor thread.
void registerEditorStatus(Engine& engine, const ProjectLayer& layer);

}  // namespace rk::projects

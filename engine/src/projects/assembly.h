// Puts the project layer together on an engine: the project runtime (editor executor, worker
// pool, clock, error reports), the document registry and its resolver, each document's children
// (the lock file claimed after an open; at close the teardown: write recovery, lock, the end of
// the folder's session, sweeps), the close-failure reports and question, the project notices
// as events, and the projects command table. Start-up calls it once; the result must outlive the
// engine's editor thread.
#pragma once
#include <functional>
#include <memory>

#include "app/engine.h"
#include "lib/fs_like.h"
#include "project/clock.h"
#include "project/registry.h"
#include "projects/commands.h"

namespace rk::projects {

struct ProjectLayer {
  ~ProjectLayer();
  std::unique_ptr<project::AsioClock> clock;
  std::shared_ptr<project::ProjectDocumentRegistry> documents;
  std::shared_ptr<ProjectsArea> area;
  // Stops sending project_notices for this engine.
  std::function<void()> unsubscribeNotices;
};

// Adds what a project's other parts do at open, save and close (the chat transcript, say).
using ChildrenExtension = std::function<void(project::ProjectChildren&)>;

// Whether an agent's edit still comes from the chat execution that is live for its project. The
// project's mutation gate refuses an agent commit that fails it, so a stopped and superseded
// turn's late edit never lands after the next turn's checkpoint. Edits by the user carry no origin
// and are never checked. Set once, by the assistant, before projects open.
using ChatOriginTest =
    std::function<bool(const project::ProjectId&, const project::MutationOrigin&)>;
void setChatOriginTest(ChatOriginTest test);

// Documents open when their project.json is there; the timeline itself is loaded by the edit
// engine on first use and saved through it. Empty roots mean the data root's.
std::unique_ptr<ProjectLayer> assembleProjectLayer(Engine& engine, std::shared_ptr<FsLike> fs,
                                                   ProjectsOptions overrides = {},
                                                   ChildrenExtension extendChildren = {});

}  // namespace rk::projects

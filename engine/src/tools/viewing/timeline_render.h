// Renders a timeline for looking at it (inspect_timeline, a graded clip for inspect_color) the way
// the export renders it: the export's own resolution of the sources (a grade's LUT resolved inside
// the project, an audio clip whose file has no audio stream left out) and its own run (graph,
// caption bands and their fonts in a scratch folder), never branded, into a temporary sibling of
// the destination that is renamed when complete. A second copy of those steps drifted before: it
// dropped LUTs, broke on audio-less clips and drew captions without their fonts.
#pragma once
#include <string>

#include "render/export_command.h"
#include "tools/export/render_run.h"
#include "tools/host/context.h"

namespace rk::viewing {

// The render environment of one tool run (its runner, signal and worker pool).
exporting::RenderEnv renderEnvOf(const tools::ClientToolContext& ctx);

// The copy a render reads, resolved as the export resolves it.
Task<timeline::Timeline> renderCopy(exporting::RenderEnv env, timeline::Timeline timeline);

// Every file a resolved copy reads (media and LUTs), sorted, each once.
std::vector<std::string> filesRead(const timeline::Timeline& copy);

// Renders a resolved copy to dest. Answers the run; code 0 means dest is in place.
Task<CommandResult> renderTimelineTo(exporting::RenderEnv env, timeline::Timeline copy,
                                     std::string dest, render::ExportOptions options);

}  // namespace rk::viewing

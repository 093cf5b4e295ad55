// Renders a timeline for looking at it (inspect_timeline, a graded clip for inspect_color): the
// export's own command, on a copy whose media references are absolute paths, in a scratch working
// folder of its own, into a temporary sibling of the destination that is renamed when complete.
#pragma once
#include <string>

#include "render/export_command.h"
#include "tools/transcript/transcribe.h"

namespace rk::viewing {

using Env = transcript::TranscribeEnv;

// The copy a render reads: every media_ref resolved to an absolute path (unresolvable ones are
// left as they are and fail the render with ffmpeg's own message).
timeline::Timeline renderCopy(const ProjectStoreAccess& store, timeline::Timeline timeline);

// Blocking. Answers the run; code 0 means dest is in place.
CommandResult renderTimelineTo(const Env& env, const timeline::Timeline& copy,
                               const std::string& dest, const render::ExportOptions& options);

}  // namespace rk::viewing

// The monitor's playback pictures as the host runs them: the export's own composite from a time of
// the timeline, scaled to the monitor's pixels and written raw to ffmpeg's stdout. Built here
// because the render copy (absolute sources, checked LUTs, the sources' coding, the caption faces)
// is the export's; the command keeps the preview's name.
//
//   preview_playback_plan {projectId, fromSec, columns, rows}
//     -> {args, cwd, fps, fromSec, durationSec, signature}
#pragma once
#include <string>

#include "app/engine.h"
#include "lib/json.h"
#include "lib/runtime.h"
#include "tools/export/render_run.h"

namespace rk::exporting {

// The scratch folder of the playback files, under internals/cache: one per project, with the
// caption faces shared by its plans and a folder of each plan's own files, named by their content
// and answered as the plan's `cwd`, left as written until well after its run has started.
inline constexpr const char* PLAYBACK_FOLDER = "renderer/playback";

struct PlaybackRequest {
  double fromSec = 0;
  int columns = 0, rows = 0;
};

// The request's numbers: fromSec finite and not negative, columns and rows whole numbers from 16
// through 4096, taken down to even. Anything else throws the command's argument error.
PlaybackRequest playbackRequestOf(const Json& args, const std::string& command);

// Writes the graph and the caption files into a folder of the plan's own (its faces into the
// shared one) and answers {args (ffmpeg's, without the program), cwd (that folder), fps, fromSec
// (the frame it starts on), durationSec (the timeline's end), signature (names what the timeline
// composes at that size, the version of every file the run reads included: two answers of one
// signature give the same picture at every moment, wherever their runs start)}. An empty timeline
// or an undecodable still throws.
Task<Json> preparePlayback(RenderEnv env, PlaybackRequest request);

void registerPlaybackCommand(Engine& engine);

}  // namespace rk::exporting

// The live preview's engine side.
//
//   preview_plan_get {projectId}      -> the payload of payload.h for the current timeline
//   event preview_plan                   after every timeline change that alters the payload: the
//                                        payload whole the first time, then {projectId, revision,
//                                        base, delta} (plan_delta.h) against revision `base`;
//                                        sent from the worker pool, so it may follow the edit's
//                                        reply
//   preview_conform_audio {projectId, source, startSec, endSec}
//                                     -> {path, url} of the window's WAV, or {path: null}
//   preview_source_url {projectId, source} -> {url, path} of one library item (null when it
//                                        does not resolve)
//   preview_thumbnail_save {projectId, data (base64 JPEG)} -> {saved}: internals/thumbnail.jpg
//   preview_fonts {}                  -> {fonts: [{family, data (base64)}]} the caption faces
//   preview_playback_plan {projectId, fromSec, columns, rows}
//                                     -> {args, cwd, fps, fromSec, durationSec, signature}: the
//                                     ffmpeg run
//                                        (for the host) of the playback pictures from the frame at
//                                        or before fromSec, raw bgr0 of columns x rows on stdout;
//                                        registered by tools/export/playback_plan.h, which holds
//                                        the export's render copy
#pragma once
#include <optional>
#include <string>

#include "app/engine.h"
#include "render/colour_conform.h"
#include "system/command.h"

namespace rk::preview {

void registerPreviewCommands(Engine& engine);

// How a video file is coded, as the payload's `colours` tell the page: from the program's one
// source probe (media/shared_probes.h), which placing the clip filled already. Nothing when it is
// unknown. Blocking; ffprobe, when the file was not probed yet, runs through `runner`.
std::optional<render::SourceColour> probedSourceColour(CommandRunner& runner,
                                                       const std::string& path);

}  // namespace rk::preview

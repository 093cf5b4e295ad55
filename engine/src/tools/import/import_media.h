// The import_media tool: media from a local path (linked in place, a file or a folder's files),
// an http or https address (downloaded, spooled and hashed on the way) or inline base64 bytes
// (copied in), registered through registerLibraryClip.
#pragma once
#include <optional>
#include <string>

#include "lib/json.h"
#include "media/formats.h"
#include "tools/import/tool_context.h"

namespace rk::import {

// Runs the tool; answers its result ({ok: true, ...} or {ok: false, error}). Other failures
// propagate for the tool registry to report.
Task<Json> importMediaTool(MediaToolContext ctx, Json args);

// Whether the file's content agrees with the kind its extension names, by ffprobe: nothing when
// it does, else the refusal. A file renamed to the wrong extension (a PNG named .mp4) is caught
// here instead of being registered as something ffmpeg will then fail on. Blocking.
std::optional<std::string> confirmKindByProbe(CommandRunner& runner, const std::string& path,
                                              media::MediaKind kind, const std::string& name);

// The one line of a failed ffprobe run worth showing: its last line, without the demuxer's
// "[name @ 0x...]" prefix or the probed file's path.
std::string probeFailureDetail(const std::string& error, const std::string& path);

// "'<name>' is not a media file this editor takes: it accepts video (...), image (...), audio (...)
// or subtitle (...)."
std::string unknownKindText(const std::string& name);

}  // namespace rk::import

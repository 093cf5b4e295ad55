// Makes what the preview needs for a source it cannot decode itself: a poster for every video
// (and every image that needs a proxy), an H.264 proxy for video outside the decodable codecs and
// containers, a PNG proxy for such stills, and an empty marker for video that needs none. Every
// output is written under a temporary sibling name and renamed, so an interrupted transcode never
// leaves a damaged file that a later run would take as done. A video's picture is its first
// moving stream; a file whose only picture is a cover attached to its sound gets a proxy that
// shows the cover for the length of the sound.
#pragma once
#include <functional>
#include <string>

#include "lib/abort_signal.h"
#include "store/store.h"
#include "system/command.h"

namespace rk::media {

// Whether a probe's codec in its container plays in the preview as it is: h264, vp8, vp9 or av1
// in a format list naming mov, mp4, m4a, 3gp, 3g2 or mj2. The container comes from ffprobe,
// never from the file name.
bool previewDecodes(const std::string& codec, const std::string& formatNames);

// Blocking. Removes the temporary files of outputs whose making was cut short (the program quit
// or was killed during a transcode) from the project's proxies and posters. Run before a
// project's first indexing pass: the outputs themselves are made again if still missing.
void removeInterruptedOutputs(const ProjectStoreAccess& store);

// Blocking. Makes what is missing (or older than the source) for one source and answers whether
// anything new was made. onSlow is called once before the first slow transcode.
bool processImportedMedia(const ProjectStoreAccess& store, CommandRunner& runner,
                          const std::string& source, const std::function<void()>& onSlow = {},
                          AbortSignal* signal = nullptr);

}  // namespace rk::media

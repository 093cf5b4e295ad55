// Close-time clean-up: owned media in library/ and derived files in internals/cache/ that nothing
// persisted can still reach. It runs at close because the in-memory undo history, which may still
// refer to media a cascade delete kept, dies with the close. Blocking: run it on the worker pool.
//
// Fails closed: when a reference file exists but cannot be read or parsed, nothing is removed.
// Keeping too much costs disk space; removing too much loses media.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "store/store.h"

namespace rk::project {

struct SweepResult {
  // File names removed from library/, or paths relative to internals/cache.
  std::vector<std::string> removed;
};

// The short key naming a source's proxies and posters (by the proxies module).
using ProxyKeyFn = std::function<std::string(const std::string& sourcePath)>;

// Moves library files named media_<...> that no persisted reference names to the trash (nothing
// without one). The text of catalogs moved aside as corrupt counts as a reference, so do the files
// held for a lost catalog (store/held_media.h), and nothing is moved when a project file of the
// store's session could not be read. Linked media lives outside library/ and is never touched.
SweepResult sweepOwnedMedia(const ProjectStoreAccess& store);
// Removes cache files no persisted reference names, keeping exports/ and transcripts/ always and
// proxies/, posters/ and thumbnails/ files whose name holds a live catalog key; folders are left
// alone, except the scratch folders of run_ffmpeg calls that never finished.
SweepResult sweepArtifactCache(const ProjectStoreAccess& store, const ProxyKeyFn& proxyKey = {});

}  // namespace rk::project

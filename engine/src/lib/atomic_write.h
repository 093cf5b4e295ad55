// The one atomic-write helper of the program. A rewrite goes to a temporary sibling, is flushed,
// and is renamed over the target, so a reader sees the old whole file or the new whole file and a
// crash never leaves half a document as the only copy.
#pragma once
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "lib/fs_like.h"

namespace rk {

// Answers false when the write must be abandoned (the session that asked for it has ended).
using WriteGuard = std::function<bool()>;

// Six characters of 0-9a-z; only has to make collisions between concurrent writers unlikely.
std::string randomTempSuffix();

// The temporary sibling of a text write: `.tmp-` and the suffix go before the extension of the
// file name, so
//   /p/internals/timeline.json  ->  /p/internals/timeline.tmp-k3x9q1.json
//   /a.b/README                 ->  /a.b/README.tmp-k3x9q1
std::string textTempPath(const std::string& path, const std::string& suffix);

// The temporary sibling of a byte write: the suffix is appended to the whole name, so a left-over
// temporary file never carries a media extension.
//   /p/library/media_0123456789ab.mp4  ->  /p/library/media_0123456789ab.mp4.tmp-k3x9q1
std::string bytesTempPath(const std::string& path, const std::string& suffix);

// Whether a file name is the temporary sibling of a text or byte write (the shapes above): it is
// renamed over its target or removed within moments, so a copy of a folder leaves it out.
bool isTempSiblingName(std::string_view name);

// Writes text atomically through a file access. Returns true when the file was committed, false
// when the guard abandoned it (the target is then untouched and no temporary file is left).
// Without rename the write is direct. The guard is asked after the temporary file is complete and
// again before the direct-write fallback, which is used only after the rename failed twice.
bool atomicWriteText(FsLike& fs, const std::string& path, std::string_view text,
                     const WriteGuard& guard = {});

// The same for bytes; needs writeBytes ("this filesystem does not support binary writes").
void atomicWriteBytes(FsLike& fs, const std::string& path, const Bytes& data);

// Convenience for files outside any project (preferences, registries): an atomic write through
// the local file system, creating the parent folder first.
void writeFileAtomically(const std::filesystem::path& path, std::string_view data);

}  // namespace rk

// The operating-system work below the engine: committing and removing files outside the project
// store, the desktop trash, killing a helper program's whole process tree, and the streaming media
// probe. Plain blocking functions; the engine calls them directly (HostFs, the helper-program
// runner) and the host's command table wraps them as the native commands of the same names.
//
// Each failure throws NativeFailure, whose what() is one plain sentence: operating-system
// failures read "<the system's message> (os error <errno>)".
#pragma once
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include "lib/abort_signal.h"
#include "lib/fs_like.h"

namespace rk::native {

struct NativeFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The file layer's NUL rule (lib/fs_like.h) at the commands' own door: the system would read a
// path only up to the NUL, so a command would act on another file than the one it was given.
// Every command below that takes a path refuses such a path with that sentence before any system
// call.
inline void refuseNulInPath(const std::string& path) {
  if (hasNulCharacter(path)) throw NativeFailure(kNulPathRefusal);
}

// A probe ended by its abort signal (the program closing, a cancelled import).
struct ProbeAborted : NativeFailure {
  ProbeAborted() : NativeFailure("the media probe was stopped") {}
};

struct ProbeProgress {
  std::uint64_t read = 0;
  std::uint64_t total = 0;
};

// Creates the folders above `to`, then renames `from` onto `to`; when the rename fails (another
// volume) copies to a temporary sibling of `to`, renames that into place and removes `from` (a
// failed removal is ignored). A failed copy never touches an existing `to`.
void commit_file(const std::string& from, const std::string& to);

// Deletes a file; nothing there counts as success; a folder is refused.
void remove_file(const std::string& path);

// Moves a file or folder to the desktop's trash (freedesktop trash through GIO), restorable by
// the user. Failures: "Error during a `trash` operation: <what failed>".
void trash_path(const std::string& path);

// SIGKILL to the process and every descendant. Only processes that this program started (its
// descendants) may be killed; an id that no longer exists is success.
void kill_process_tree(std::uint32_t pid);

// One streaming pass of SHA-256 over the file in 1 MiB chunks: MediaProbe {id12, size, head}.
// Progress {read, total} goes out each time the bytes read reach the next threshold
// (probeProgressStep apart, the first one step in, none at the end). `abort` is checked between
// chunks: a probe of a huge file never holds the program's exit (ProbeAborted).
MediaProbe probe_media_file(const std::string& path, std::uint64_t headBytes,
                            const std::function<void(const ProbeProgress&)>& onProgress,
                            const AbortSignal* abort = nullptr);

// The distance between progress reports: a hundredth of the size when that is above 8 MiB,
// else 8 MiB.
std::uint64_t probeProgressStep(std::uint64_t size);

}  // namespace rk::native

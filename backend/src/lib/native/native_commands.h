// The host's native commands for files, processes and media probing, as plain functions. Each
// JSON form takes the command's argument object, answers its JSON result (null for most) and
// throws CommandFailure, whose what() is the command's plain error sentence, or ArgumentError for a
// missing or mistyped argument. The typed forms are what the engine calls directly.
//
// Operating-system failures are told as "<the system's message> (os error <errno>)"; a program
// that cannot be found to start is "program not found".
#pragma once
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include "lib/fs_like.h"
#include "lib/json.h"

namespace rk::host {

struct CommandFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A missing or mistyped argument. The command table words it as
// "invalid args `{key}` for command `{name}`: {reason}".
struct ArgumentError : std::runtime_error {
  ArgumentError(std::string key, std::string reason)
      : std::runtime_error(reason), key(std::move(key)), reason(std::move(reason)) {}
  std::string key;
  std::string reason;
};

struct ProbeProgress {
  std::uint64_t read = 0;
  std::uint64_t total = 0;
};

// commit_file {from, to}: creates the folders above `to`, then renames `from` onto `to`; when the
// rename fails (another volume) copies to a temporary sibling of `to`, renames that into place and
// removes `from` (a failed removal is ignored). A failed copy never touches an existing `to`.
Json commit_file(const Json& args);
void commit_file(const std::string& from, const std::string& to);

// remove_file {path}: deletes a file; nothing there counts as success; a folder is refused.
Json remove_file(const Json& args);
void remove_file(const std::string& path);
inline void remove_file(const char* path) {
  remove_file(std::string(path));
}

// trash_path {path}: moves a file or folder to the desktop's trash (freedesktop trash through
// GIO), restorable by the user. Failures: "Error during a `trash` operation: <what failed>".
Json trash_path(const Json& args);
void trash_path(const std::string& path);
inline void trash_path(const char* path) {
  trash_path(std::string(path));
}

// kill_process_tree {pid}: SIGKILL to the process and every descendant. Only processes that this
// program started (its descendants) may be killed; an id that no longer exists is success.
Json kill_process_tree(const Json& args);
void kill_process_tree(std::uint32_t pid);

// probe_media_file {path, headBytes, onProgress}: one streaming pass of SHA-256 over the file in
// 1 MiB chunks; answers MediaProbe {id12, size, head}. Progress {read, total} goes out each time
// the bytes read reach the next threshold (probeProgressStep apart, the first one step in, none at
// the end), so a file no larger than one step reports nothing. Blocking: run it on a worker.
Json probe_media_file(const Json& args, const std::function<void(const Json&)>& onProgress);
MediaProbe probe_media_file(const std::string& path, std::uint64_t headBytes,
                            const std::function<void(const ProbeProgress&)>& onProgress);

// The distance between progress reports: a hundredth of the size when that is above 8 MiB,
// else 8 MiB.
std::uint64_t probeProgressStep(std::uint64_t size);

Json toJson(const MediaProbe& probe);
Json toJson(const ProbeProgress& progress);

}  // namespace rk::host

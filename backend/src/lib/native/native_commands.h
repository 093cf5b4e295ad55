// The host's native commands for files, processes and media probing: the JSON forms that the
// command table registers, over the plain functions of the native library below the engine
// (engine/src/native). Each JSON form takes the command's argument object, answers its JSON
// result (null for most) and throws CommandFailure, whose what() is the command's plain error
// sentence, or ArgumentError for a missing or mistyped argument.
#pragma once
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include "lib/json.h"
#include "native/native.h"

namespace rk::host {

using CommandFailure = native::NativeFailure;
using native::ProbeProgress;
// The typed forms, as the engine calls them.
using native::commit_file;
using native::kill_process_tree;
using native::probe_media_file;
using native::probeProgressStep;
using native::remove_file;
using native::trash_path;

// A missing or mistyped argument. The command table words it as
// "invalid args `{key}` for command `{name}`: {reason}".
struct ArgumentError : std::runtime_error {
  ArgumentError(std::string key, std::string reason)
      : std::runtime_error(reason), key(std::move(key)), reason(std::move(reason)) {}
  std::string key;
  std::string reason;
};

// commit_file {from, to}
Json commit_file(const Json& args);
// remove_file {path}
Json remove_file(const Json& args);
inline void remove_file(const char* path) {
  native::remove_file(std::string(path));
}
// trash_path {path}
Json trash_path(const Json& args);
inline void trash_path(const char* path) {
  native::trash_path(std::string(path));
}
// kill_process_tree {pid}
Json kill_process_tree(const Json& args);
// probe_media_file {path, headBytes, onProgress}: MediaProbe {id12, size, head}; progress goes to
// onProgress as {read, total}.
Json probe_media_file(const Json& args, const std::function<void(const Json&)>& onProgress);

Json toJson(const MediaProbe& probe);
Json toJson(const ProbeProgress& progress);

}  // namespace rk::host

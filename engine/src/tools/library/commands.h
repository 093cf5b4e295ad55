// The engine's command table for the UI's library tree: list, import by paths (linked or copied),
// import bytes in chunks, relink, copy into the project; and the library_changed event, emitted
// whenever a project's catalog changes, whoever changed it (the UI, an agent's tool, a rescan).
//
//   library_list {projectId}                       -> {files, clips}
//   library_import_paths {projectId, paths, mode ("link" | "copy"), onProgress?}
//                                                  -> {imported, failed, notice}
//   library_import_bytes_begin {projectId, name, mimeType?} -> {uploadId}
//   library_import_bytes_chunk {uploadId, data (base64)}    -> {received}
//   library_import_bytes_end {uploadId}            -> {path, name, rel, id}
//   library_relink {projectId, id, path}           -> {relinked, remaining}
//   library_copy_into_project {projectId, id, onProgress?} -> {ok, path} | {ok: false, error}
//   event library_changed {projectId}
// Progress messages on the onProgress channel: {path, read, total}.
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <string>
#include "system/command.h"

#include "app/engine.h"
#include "lib/fs_like.h"

namespace rk::import {
class UploadSpool;
}

namespace rk::library {

using ProbeProgressSink =
    std::function<void(const std::string& path, std::uint64_t read, std::uint64_t total)>;

struct LibraryCommandsOptions {
  // The file access of a call, given the sink for its streaming probes' progress; HostFs when
  // empty.
  std::function<std::shared_ptr<FsLike>(ProbeProgressSink)> fsForCall;
  // Lets the preview read one linked file outside the packaged asset scopes (the UI server's
  // allowance); installed as the process's linked-media hook.
  std::function<void(const std::string& path)> allowLinkedFile;
  // Runs ffprobe for the content check of uploaded bytes; the install's helper programs when
  // empty.
  std::shared_ptr<CommandRunner> runner;
};

struct LibraryArea {
  LibraryCommandsOptions options;
  // Uploads in flight, by id; touched on the editor thread only.
  std::map<std::string, std::shared_ptr<import::UploadSpool>> uploads;
};

std::shared_ptr<LibraryArea> registerLibraryCommands(Engine& engine,
                                                     LibraryCommandsOptions options);

}  // namespace rk::library

/*
 * Registers the library commands on an engine and turns their JSON arguments into calls on the
 * project store and the import, relink and copy code. A command that names a project goes through
 * storeFor first, which refuses a bad id and hands back a store whose file access belongs to that
 * one call. Disk work written here is passed to onFiles with its inputs copied in, and the handler
 * awaits the result. Uploads are the state kept between calls: begin puts a spool in the shared
 * area, chunk looks it up by id, and end takes it out.
 */
#include "tools/library/commands.h"

#include <cstdint>
#include <map>

#include "lib/base64.h"
#include "lib/errors.h"
#include "lib/files.h"
#include "media/linked_scope.h"
#include "project/open_documents.h"
#include "project/runtime.h"
#include "project/types.h"
#include "store/data_root.h"
#include "system/host_fs.h"
#include "system/sidecar_runner.h"
#include "tools/import/doors.h"
#include "tools/library/catalog.h"
#include "tools/library/media_link.h"
#include "tools/registry/registry.h"

namespace rk::library {

namespace {

// Raised while arguments are read, before the call reaches any project file, so a refusal of this
// kind leaves nothing to undo.
class ArgumentError : public TavroError {
 public:
  ArgumentError(const std::string& key, const std::string& command, const std::string& reason)
      : TavroError("args", "invalid args `" + key + "` for command `" + command + "`: " + reason,
                   false) {}
};

// Answers an upload id that is not in the area: one never issued, already ended, or dropped after
// a failed chunk.
class UploadUnknown : public TavroError {
 public:
  UploadUnknown()
      : TavroError("upload_unknown", "That upload is no longer open; start the import again.",
                   true) {}
};

// An empty string passes and is left to the caller; an explicit null is refused as a wrong type,
// unlike in optionalText.
std::string textArg(const ipc::Call& call, const char* key) {
  auto it = call.args.find(key);
  if (it == call.args.end()) throw ArgumentError(key, call.name, "missing required key");
  if (!it->is_string()) throw ArgumentError(key, call.name, "expected a string");
  return it->get<std::string>();
}

// Missing, null and "" all come back as "", so callers cannot tell them apart. Any other
// non-string value is still refused.
std::string optionalText(const ipc::Call& call, const char* key) {
  auto it = call.args.find(key);
  if (it == call.args.end() || it->is_null()) return "";
  if (!it->is_string()) throw ArgumentError(key, call.name, "expected a string");
  return it->get<std::string>();
}

// Only an integer names a channel: 3 is taken, while 3.5 or "3" is refused.
std::optional<std::int64_t> channelArg(const ipc::Call& call) {
  auto it = call.args.find("onProgress");
  if (it == call.args.end() || it->is_null()) return std::nullopt;
  if (!it->is_number_integer()) throw ArgumentError("onProgress", call.name, "expected a channel");
  return it->get<std::int64_t>();
}

ProbeProgressSink progressSink(const ipc::Call& call) {
  const auto channel = channelArg(call);
  // The empty function means that nobody listens, so it must be tested before it is called. A
  // malformed onProgress is refused even when the call has no channel, because channelArg runs
  // first.
  if (!channel || !call.channel) return {};
  return [sink = call.channel, channel = *channel](const std::string& path, std::uint64_t read,
                                                   std::uint64_t total) {
    sink(channel, Json{{"path", normalizeSlashes(path)}, {"read", read}, {"total", total}});
  };
}

using project::onFiles;

// The store of the call's project, over a file access that reports this call's progress.
Task<ProjectStoreAccess> storeFor(std::shared_ptr<LibraryArea> area, const ipc::Call& call,
                                  ProbeProgressSink sink = {}) {
  // The call is held by reference, so it must outlive this coroutine; the handlers keep it in
  // their own frame and await the store there.
  const std::string id = textArg(call, "projectId");
  auto fs = area->options.fsForCall(std::move(sink));
  // A door never makes a project: an id with no project behind it is refused before anything
  // is written, and so is a project of a newer schema, which this version cannot keep intact.
  struct Found {
    std::string dir;
    bool missing = false;
    // Has meaning only when missing is set.
    bool folderGone = false;
  };
  auto step31 = onFiles([fs, id] {
    Found found{projectDirFor(*fs, id)};
    // The record, not the folder, decides whether there is a project: a folder without
    // project.json counts as missing.
    const std::string record = found.dir + "/internals/project.json";
    if (!fs->exists(record)) {
      found.missing = true;
      found.folderGone = !fs->exists(found.dir);
      return found;
    }
    // Only a look: a record that cannot be read is the open's to renew.
    Json read;
    // Malformed text gives a discarded value instead of throwing, so the catch is for a failed
    // read, which leaves a null value. The schema check stands outside the try so that its refusal
    // reaches the caller.
    try {
      read = Json::parse(fs->readTextFile(record), nullptr, false);
    } catch (const std::exception&) {
    }
    refuseNewerSchema(read);
    return found;
  });
  const Found found = co_await std::move(step31);
  if (found.missing) {
    // The folder of a project the editor has open went away: say that, not that it never was.
    if (found.folderGone && project::openDocumentById(id)) throw ProjectFolderGoneError(found.dir);
    throw OpError("no project with id " + id);
  }
  co_return ProjectStoreAccess(found.dir, fs);
}

// The file a listed node names: a path inside the project, or a linked item's own file (its node
// path is the media id).
using LinkedPaths = std::map<std::string, std::string>;

// The list view shows sizes; a file whose size cannot be read shows none.
std::uint64_t sizeOf(const ProjectStoreAccess& store, const FileNode& node,
                     const LinkedPaths& linked) {
  // Zero stands for "no size to show", and nodeJson then leaves the key out, as it also does for
  // an empty file.
  if (node.type != FileNode::Type::File || node.offline) return 0;
  FsLike& fs = store.fsForProjectRegistry();
  if (!fs.supports(FsOp::Stat)) return 0;
  const auto it = linked.find(node.path);
  // A node "library/a.mp4" with no linked entry is looked up under the project folder; a node
  // whose path is a linked row's id uses that row's stored path as it stands.
  const std::string path = it != linked.end() ? it->second : store.projectDir() + "/" + node.path;
  try {
    return fs.stat(path).size;
  } catch (const std::exception&) {
    return 0;
  }
}

Json nodeJson(const ProjectStoreAccess& store, const FileNode& node, const LinkedPaths& linked) {
  Json out = Json{{"name", node.name},
                  {"path", node.path},
                  {"type", node.type == FileNode::Type::Dir ? "dir" : "file"}};
  // A folder carries a children array even when it is empty; a file has no such key.
  if (node.type == FileNode::Type::Dir) {
    Json children = Json::array();
    for (const auto& c : node.children) children.push_back(nodeJson(store, c, linked));
    out["children"] = children;
  }
  if (node.offline) out["offline"] = true;
  if (const std::uint64_t size = sizeOf(store, node, linked); size > 0) out["size"] = size;
  return out;
}

Json listing(const ProjectStoreAccess& store) {
  // The catalog is const, so readCatalog must supply "clips": a const lookup cannot create a
  // missing key.
  const Json catalog = readCatalog(store);
  LinkedPaths linked;
  for (const auto& row : catalog["clips"]) {
    if (row.is_object() && rowIsExternal(row)) linked[textOf(row, "id")] = textOf(row, "path");
  }
  Json files = Json::array();
  for (const auto& node : listProjectFiles(store)) files.push_back(nodeJson(store, node, linked));
  Json clips = Json::array();
  // Each row is a copy, so the offline flag goes into the reply and not into the catalog.
  for (auto row : catalog["clips"]) {
    if (!row.is_object()) continue;
    if (rowIsExternal(row)) {
      const bool offline = isOffline(store, row);
      row["offline"] = offline;
      // The preview may read a linked file wherever it lives once the library shows it.
      if (!offline) media::allowLinkedMedia(normalizeSlashes(textOf(row, "path")));
    }
    clips.push_back(std::move(row));
  }
  return Json{{"files", files}, {"clips", clips}};
}

std::string projectIdOfDir(const std::string& dir) {
  // The bound id wins; without one, the folder's own name serves as the id in the event.
  const std::string bound = boundProjectId(dir);
  return bound.empty() ? baseName(folderKey(dir)) : bound;
}

}  // namespace

std::shared_ptr<LibraryArea> registerLibraryCommands(Engine& engine,
                                                     LibraryCommandsOptions options) {
  auto area = std::make_shared<LibraryArea>();
  if (!options.fsForCall) {
    options.fsForCall = [](ProbeProgressSink sink) {
      return std::make_shared<HostFs>(std::move(sink));
    };
  }
  if (!options.runner) options.runner = std::make_shared<SidecarCommandRunner>();
  // Without a callback, whatever hook is already installed stays in place.
  if (options.allowLinkedFile) media::setLinkedMediaHook(options.allowLinkedFile);
  // Must follow the lines above, since the move empties the options they read.
  area->options = std::move(options);

  import::setLibraryListener([&events = engine.events()](const std::string& dir) {
    // The listener keeps a reference to the engine's events, so the engine must outlive it.
    events.emit("library_changed", Json{{"projectId", projectIdOfDir(dir)}});
});

engine.addCommand("library_list", [area](ipc::Call call) -> Task<Json> {
  auto open = storeFor(area, call);
  const ProjectStoreAccess store = co_await std::move(open);
  auto step32 = onFiles([store] { return listing(store); });
  co_return co_await std::move(step32);
});

engine.addCommand("library_import_paths", [area](ipc::Call call) -> Task<Json> {
  std::vector<std::string> paths;
  auto it = call.args.find("paths");
  if (it == call.args.end() || !it->is_array()) {
    throw ArgumentError("paths", call.name, "expected a list of texts");
  }
  // One entry that is not a string refuses the whole call before anything is imported; an empty
  // list passes.
  for (const auto& p : *it) {
    if (!p.is_string()) throw ArgumentError("paths", call.name, "expected a list of texts");
    paths.push_back(p.get<std::string>());
  }
  // A missing or empty mode means link.
  const std::string mode = optionalText(call, "mode");
  if (!mode.empty() && mode != "link" && mode != "copy") {
    throw ArgumentError("mode", call.name, "expected \"link\" or \"copy\"");
  }
  const auto sink = progressSink(call);
  auto open = storeFor(area, call, sink);
  const ProjectStoreAccess store = co_await std::move(open);
  // The runner is lent as a bare pointer; the area held by the handler keeps it alive.
  auto run = import::importPaths(
      store, paths, mode == "copy" ? import::ImportMode::Copy : import::ImportMode::Link, sink,
      area->options.runner.get());
  co_return import::toJson(co_await std::move(run));
});

engine.addCommand("library_import_bytes_begin", [area](ipc::Call call) -> Task<Json> {
  const std::string name = textArg(call, "name");
  const std::string mime = optionalText(call, "mimeType");
  auto open = storeFor(area, call);
  const ProjectStoreAccess store = co_await std::move(open);
  // The spool is given its store here, which is why the later commands need only the upload id. It
  // is listed once it has been built, so a failed begin leaves no id behind.
  auto step33 = onFiles([store, name, mime, runner = area->options.runner.get()] {
    return std::make_shared<import::UploadSpool>(store, name, mime, runner);
  });
  auto spool = co_await std::move(step33);
  const std::string id = project::newSessionId();
  area->uploads[id] = spool;
  co_return Json{{"uploadId", id}};
});

engine.addCommand("library_import_bytes_chunk", [area](ipc::Call call) -> Task<Json> {
  const std::string id = textArg(call, "uploadId");
  const std::string data = textArg(call, "data");
  auto it = area->uploads.find(id);
  if (it == area->uploads.end()) throw UploadUnknown();
  // The shared pointer is copied because another call may change the map during the await, which
  // could leave the iterator dangling.
  auto spool = it->second;
  // C++ does not allow co_await inside a catch block, so the error is kept here and the cleanup
  // runs after it.
  std::exception_ptr failure;
  std::uint64_t received = 0;
  try {
    // Chunks carry no position and are appended as they arrive, so the sender must keep them in
    // order. Decoding comes first, so a chunk that fails to decode appends nothing.
    auto step34 = onFiles([spool, data] {
      const Bytes bytes = decodeBase64(data);
      spool->append(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
      return spool->size();
    });
    received = co_await std::move(step34);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // A chunk that cannot be taken ends the upload: nothing half-received is ever registered.
    area->uploads.erase(id);
    auto step35 = onFiles([spool] { spool->discard(); });
    co_await std::move(step35);
    std::rethrow_exception(failure);
  }
  co_return Json{{"received", received}};
});

engine.addCommand("library_import_bytes_end", [area](ipc::Call call) -> Task<Json> {
  const std::string id = textArg(call, "uploadId");
  auto it = area->uploads.find(id);
  if (it == area->uploads.end()) throw UploadUnknown();
  auto spool = it->second;
  // Taken out before finishing, so a second end or a late chunk finds no upload. If finish fails,
  // the client has to begin again.
  area->uploads.erase(it);
  auto finish = spool->finish();
  co_return import::toJson(co_await std::move(finish));
});

engine.addCommand("library_relink", [area](ipc::Call call) -> Task<Json> {
  const std::string id = textArg(call, "id");
  const std::string path = textArg(call, "path");
  auto open = storeFor(area, call);
  const ProjectStoreAccess store = co_await std::move(open);
  auto relink = relinkMedia(store, id, path);
  const RelinkResult r = co_await std::move(relink);
  co_return Json{{"relinked", r.relinked}, {"remaining", r.remaining}};
});

engine.addCommand("library_copy_into_project", [area](ipc::Call call) -> Task<Json> {
  const std::string id = textArg(call, "id");
  const auto sink = progressSink(call);
  // The store gets no sink, so only the copy itself reports on the channel.
  auto open = storeFor(area, call);
  const ProjectStoreAccess store = co_await std::move(open);
  // The copy reports byte counts alone, so the path for the messages is looked up beforehand. An
  // unknown id gives an empty path here and is left for copyIntoProject to answer.
  auto step36 = onFiles([store, id] {
    for (const auto& clip : store.listClips()) {
      if (clip.id == id) return normalizeSlashes(clip.path);
    }
    return std::string();
  });
  const std::string source = co_await std::move(step36);
  media::ByteProgress progress;
  if (sink) {
    progress = [sink, source](std::uint64_t done, std::uint64_t total) {
      sink(source, done, total);
    };
  }
  auto copy = copyIntoProject(store, id, {}, progress);
  co_return co_await std::move(copy);
});

// The handlers share ownership of the area, so uploads in flight survive a caller that drops this
// pointer.
return area;
}  // namespace rk::library

}  // namespace rk::library

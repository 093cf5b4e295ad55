#include "editor/commands.h"

#include <map>
#include <mutex>

#include "edit/bus.h"
#include "edit/engine.h"
#include "editor/actions.h"
#include "project/runtime.h"
#include "timeline/document_json.h"
#include "tools/data_root.h"
#include "tools/store/paths.h"

namespace rk::editor {

namespace {

class ArgumentError : public TavroError {
 public:
  ArgumentError(const std::string& key, const std::string& command, const std::string& reason)
      : TavroError("args", "invalid args `" + key + "` for command `" + command + "`: " + reason,
                   false) {}
};

std::string textArg(const ipc::Call& call, const char* key) {
  auto it = call.args.find(key);
  if (it == call.args.end() || !it->is_string()) {
    throw ArgumentError(key, call.name, "expected a string");
  }
  return it->get<std::string>();
}

// Changes seen per project folder: the revision a mirror compares.
struct Revisions {
  std::mutex mutex;
  std::map<std::string, std::int64_t> byDir;

  std::int64_t bump(const std::string& dir) {
    std::lock_guard lock(mutex);
    return ++byDir[folderKey(dir)];
  }
  std::int64_t current(const std::string& dir) {
    std::lock_guard lock(mutex);
    return byDir[folderKey(dir)];
  }
};

std::string projectIdOfDir(const std::string& dir) {
  const std::string bound = boundProjectId(dir);
  return bound.empty() ? baseName(folderKey(dir)) : bound;
}

Task<ProjectStoreAccess> storeFor(std::shared_ptr<FsLike> fs, const ipc::Call& call) {
  const std::string id = textArg(call, "projectId");
  auto resolve = project::projectRuntime().files.run([fs, id] { return projectDirFor(*fs, id); });
  const std::string dir = co_await std::move(resolve);
  co_return ProjectStoreAccess(dir, fs);
}

}  // namespace

void registerEditorCommands(Engine& engine, std::shared_ptr<FsLike> fs) {
  auto revisions = std::make_shared<Revisions>();

  // Kept for the engine's lifetime: the bus outlives no engine in the program.
  edit::onTimelineChange(
      [revisions, &events = engine.events()](const timeline::Timeline& timeline,
                                             const edit::TimelineChange& change) {
        if (change.source != "engine" || change.projectDir.empty()) return;
        const std::int64_t revision = revisions->bump(change.projectDir);
        events.emit("editor_timeline", Json{{"projectId", projectIdOfDir(change.projectDir)},
                                            {"revision", revision},
                                            {"timeline", timeline::timelineToJson(timeline)},
                                            {"dirty", change.dirty.value_or(false)}});
      });

  engine.addCommand("editor_timeline", [fs, revisions](ipc::Call call) -> Task<Json> {
    auto open = storeFor(fs, call);
    const ProjectStoreAccess store = co_await std::move(open);
    // The starter tracks are seeded for a project that has none; a broken file fails the load.
    auto load = edit::ensureStarterTimeline(store).wait();
    const timeline::Timeline timeline = co_await std::move(load);
    co_return Json{{"projectId", textArg(call, "projectId")},
                   {"revision", revisions->current(store.projectDir())},
                   {"timeline", timeline::timelineToJson(timeline)}};
  });

  engine.addCommand("editor_edit", [fs](ipc::Call call) -> Task<Json> {
    const std::string action = textArg(call, "action");
    if (!isEditorAction(action)) throw ArgumentError("action", call.name, "unknown action");
    Json args = Json::object();
    if (auto it = call.args.find("args"); it != call.args.end() && it->is_object()) args = *it;
    std::string label = action;
    if (auto it = call.args.find("label"); it != call.args.end() && it->is_string()) {
      label = it->get<std::string>();
    }
    auto open = storeFor(fs, call);
    const ProjectStoreAccess store = co_await std::move(open);
    auto apply = edit::applyOp(store, label, editorAction(action, args)).wait();
    co_return co_await std::move(apply);
  });

  engine.addCommand("editor_undo", [fs](ipc::Call call) -> Task<Json> {
    auto open = storeFor(fs, call);
    const ProjectStoreAccess store = co_await std::move(open);
    auto undo = edit::doUndo(store).wait();
    co_return co_await std::move(undo);
  });

  engine.addCommand("editor_redo", [fs](ipc::Call call) -> Task<Json> {
    auto open = storeFor(fs, call);
    const ProjectStoreAccess store = co_await std::move(open);
    auto redo = edit::doRedo(store).wait();
    co_return co_await std::move(redo);
  });
}

}  // namespace rk::editor

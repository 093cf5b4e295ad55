#include "editor/commands.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <regex>

#include "edit/bus.h"
#include "edit/engine.h"
#include "editor/actions.h"
#include "ipc/call_args.h"
#include "media/formats.h"
#include "media/proxy_paths.h"
#include "preview/payload.h"
#include "project/runtime.h"
#include "store/data_root.h"
#include "store/paths.h"
#include "system/sidecar_runner.h"
#include "timeline/document_json.h"
#include "timeline/frames.h"
#include "timeline/helpers.h"
#include "tools/timeline/probes.h"

namespace rk::editor {

namespace {

using ipc::ArgumentError;
using ipc::textArg;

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

bool isFile(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

// The still a clip box or a library tile shows for one media reference, first found wins: the
// library item's thumbnail, the generated poster, then (for an image) the image or its page proxy.
// Blocking: call on the worker pool.
std::optional<std::string> thumbnailPath(const ProjectStoreAccess& store, const std::string& ref) {
  std::string path = ref;
  try {
    path = tools::timeline_tools::resolveSourcePath(store, ref);
  } catch (const std::exception&) {
  }
  const std::string& dir = store.projectDir();
  static const std::regex libraryItem(R"((^|[/\\])library[/\\]([^/\\]+)\.[^./\\]+$)",
                                      std::regex::icase);
  std::smatch m;
  if (std::regex_search(path, m, libraryItem)) {
    const std::string thumb = dir + "/internals/cache/thumbnails/" + m[2].str() + ".jpg";
    if (isFile(thumb)) return thumb;
  }
  const std::string poster = dir + "/" + media::posterRel(path);
  if (isFile(poster)) return poster;
  if (media::kindOf(path) == media::MediaKind::Image) {
    const std::string image =
        media::needsPreviewProxy(path) ? dir + "/" + media::imageProxyRel(path) : path;
    if (isFile(image)) return image;
  }
  return std::nullopt;
}

// A clip's source length in project frames; nothing for stills, text, a missing clip, or a
// length the probe cannot tell (no bound is better than a wrong one).
Task<timeline::MediaLengths> sourceLengthOf(Engine& engine, const ProjectStoreAccess& store,
                                            const std::string& clipId) {
  timeline::MediaLengths lengths;
  std::optional<timeline::Timeline> current;
  try {
    auto load = edit::loadTimeline(store);
    current = co_await std::move(load);
  } catch (const std::exception&) {
    co_return lengths;
  }
  const auto found = timeline::findClip(std::as_const(*current), clipId);
  if (!found.clip || !found.clip->media_ref) co_return lengths;
  const std::string kind = timeline::clipKind(*found.clip);
  if (kind.empty() || kind == "image" || kind == "text") co_return lengths;
  const double fps = timeline::canvasFps(*current);
  const std::string ref = *found.clip->media_ref;
  auto probe = engine.workers().offload([store, ref, fps]() -> std::optional<double> {
    try {
      SidecarCommandRunner runner;
      const double seconds = tools::timeline_tools::sourceDurationSeconds(
          runner, tools::timeline_tools::resolveSourcePath(store, ref));
      if (seconds > 0) return timeline::roundHalfUp(seconds * fps);
    } catch (const std::exception&) {
    }
    return std::nullopt;
  });
  lengths[clipId] = co_await std::move(probe);
  co_return lengths;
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

  engine.addCommand("editor_edit", [fs, &engine](ipc::Call call) -> Task<Json> {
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
    timeline::MediaLengths lengths;
    if (isBoundedBySource(action) && args.contains("clip_id") && args["clip_id"].is_string()) {
      auto probe = sourceLengthOf(engine, store, args["clip_id"].get<std::string>());
      lengths = co_await std::move(probe);
    }
    auto apply = edit::applyOp(store, label, editorAction(action, args, lengths)).wait();
    co_return co_await std::move(apply);
  });

  engine.addCommand("editor_clip_thumbnail", [fs, &engine](ipc::Call call) -> Task<Json> {
    const std::string source = textArg(call, "source");
    auto open = storeFor(fs, call);
    const ProjectStoreAccess store = co_await std::move(open);
    auto find = engine.workers().offload([store, source] { return thumbnailPath(store, source); });
    const std::optional<std::string> path = co_await std::move(find);
    co_return Json{{"url", path ? Json(preview::assetUrl(*path)) : Json(nullptr)}};
  });

  engine.addCommand("editor_clip_source_frames", [fs, &engine](ipc::Call call) -> Task<Json> {
    const std::string clipId = textArg(call, "clipId");
    auto open = storeFor(fs, call);
    const ProjectStoreAccess store = co_await std::move(open);
    auto probe = sourceLengthOf(engine, store, clipId);
    const timeline::MediaLengths lengths = co_await std::move(probe);
    auto it = lengths.find(clipId);
    const bool known = it != lengths.end() && it->second.has_value();
    co_return Json{{"frames", known ? Json(*it->second) : Json(nullptr)}};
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

#include "editor/commands.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <regex>

#include "edit/bus.h"
#include "edit/engine.h"
#include "editor/timeline_delta.h"
#include "ipc/call_args.h"
#include "media/formats.h"
#include "media/proxy_paths.h"
#include "preview/payload.h"
#include "project/open_documents.h"
#include "project/runtime.h"
#include "store/data_root.h"
#include "store/paths.h"
#include "system/sidecar_runner.h"
#include "timeline/document_json.h"
#include "timeline/frames.h"
#include "timeline/helpers.h"
#include "tools/timeline/editor_entry.h"
#include "tools/timeline/probes.h"

namespace rk::editor {

namespace {

using ipc::ArgumentError;
using ipc::textArg;

// Per project folder: the changes seen (the revision a mirror compares) and the timeline as last
// published, which the next change is diffed against and a (re)attaching page loads whole.
struct Published {
  std::int64_t revision = 0;
  std::optional<Json> timeline;
};

struct Revisions {
  std::mutex mutex;
  std::map<std::string, Published> byDir;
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
  const std::string poster = dir + "/" + media::posterRel(path, dir);
  if (isFile(poster)) return poster;
  if (media::kindOf(path) == media::MediaKind::Image) {
    const std::string image =
        media::needsPreviewProxy(path) ? dir + "/" + media::imageProxyRel(path, dir) : path;
    if (isFile(image)) return image;
  }
  return std::nullopt;
}

// The tools' context for one call: the editor's edits and bounds take the tools' own road, with
// the same probes and the same commit.
std::shared_ptr<tools::ClientToolContext> toolContextFor(const ipc::Call& call,
                                                         const ProjectStoreAccess& store) {
  auto ctx = std::make_shared<tools::ClientToolContext>(textArg(call, "projectId"), store);
  ctx->runner = std::make_shared<SidecarCommandRunner>();
  return ctx;
}

}  // namespace

void registerEditorCommands(Engine& engine, std::shared_ptr<FsLike> fs) {
  auto revisions = std::make_shared<Revisions>();

  // Kept for the engine's lifetime and removed as it stops: the bus is the process's, the events
  // this engine's. The event carries what changed since the previous one when that is known; the
  // lock keeps revisions and the order of events in step when two projects' edits notify from
  // different threads.
  auto stopListening = edit::onTimelineChange(
      [revisions, &events = engine.events()](const timeline::Timeline& timeline,
                                             const edit::TimelineChange& change) {
        if (change.projectDir.empty()) return;
        if (change.source == "closed") {
          // The next change publishes the whole timeline again, under the next revision.
          std::lock_guard lock(revisions->mutex);
          auto it = revisions->byDir.find(folderKey(change.projectDir));
          if (it != revisions->byDir.end()) it->second.timeline.reset();
          return;
        }
        if (change.source != "engine") return;
        Json now = timeline::timelineToJson(timeline);
        Json event{{"projectId", projectIdOfDir(change.projectDir)}};
        std::lock_guard lock(revisions->mutex);
        Published& published = revisions->byDir[folderKey(change.projectDir)];
        event["revision"] = ++published.revision;
        if (published.timeline) {
          event["base"] = published.revision - 1;
          event["delta"] = timelineDelta(*published.timeline, now);
        } else {
          event["timeline"] = now;
        }
        event["dirty"] = change.dirty.value_or(false);
        published.timeline = std::move(now);
        events.emit("editor_timeline", event);
      });
  engine.addStopStep([stopListening]() -> Task<void> {
    stopListening();
    co_return;
  });

  // The whole timeline with its revision. A change published while the file loads wins over
  // what the load read, since the page applies the events after it to that state; with none,
  // the load is the truth (the file may have changed while the project was closed) and becomes
  // what the next change is diffed against.
  engine.addCommand("editor_timeline", [fs, revisions](ipc::Call call) -> Task<Json> {
    auto open = storeFor(fs, call);
    const ProjectStoreAccess store = co_await std::move(open);
    const std::string key = folderKey(store.projectDir());
    std::int64_t seenBefore = 0;
    {
      std::lock_guard lock(revisions->mutex);
      seenBefore = revisions->byDir[key].revision;
    }
    // The starter tracks are seeded for a project that has none; a broken file fails the load. A
    // timeline in memory was seeded at its open and is read as it is: a project whose final save
    // failed refuses every change until the user answers, and must still show.
    timeline::Timeline timeline;
    if (const auto doc = project::openDocumentByDir(store.projectDir()); doc && doc->timeline()) {
      auto read = edit::loadTimeline(store);
      timeline = co_await std::move(read);
    } else {
      auto load = edit::ensureStarterTimeline(store).wait();
      timeline = co_await std::move(load);
    }
    Json loaded = timeline::timelineToJson(timeline);
    std::lock_guard lock(revisions->mutex);
    Published& published = revisions->byDir[key];
    if (published.revision == seenBefore && published.timeline != loaded) {
      if (published.timeline) ++published.revision;
      published.timeline = std::move(loaded);
    }
    co_return Json{{"projectId", textArg(call, "projectId")},
                   {"revision", published.revision},
                   {"timeline", *published.timeline}};
  });

  engine.addCommand("editor_edit", [fs](ipc::Call call) -> Task<Json> {
    const std::string action = textArg(call, "action");
    if (!tools::timeline_tools::isEditorAction(action)) {
      throw ArgumentError("action", call.name, "unknown action");
    }
    Json args = Json::object();
    if (auto it = call.args.find("args"); it != call.args.end() && it->is_object()) args = *it;
    std::string label = action;
    if (auto it = call.args.find("label"); it != call.args.end() && it->is_string()) {
      label = it->get<std::string>();
    }
    auto open = storeFor(fs, call);
    const ProjectStoreAccess store = co_await std::move(open);
    auto apply = tools::timeline_tools::runEditorAction(toolContextFor(call, store), action,
                                                        std::move(args), label);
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

  engine.addCommand("editor_clip_source_frames", [fs](ipc::Call call) -> Task<Json> {
    const std::string clipId = textArg(call, "clipId");
    auto open = storeFor(fs, call);
    const ProjectStoreAccess store = co_await std::move(open);
    const auto ctx = toolContextFor(call, store);
    auto probe = tools::timeline_tools::sourceLengths(*ctx, {clipId});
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

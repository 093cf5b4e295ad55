#include "preview/commands.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "edit/bus.h"
#include "edit/engine.h"
#include "lib/base64.h"
#include "lib/errors.h"
#include "lib/process.h"
#include "lib/runtime.h"
#include "media/formats.h"
#include "media/shared_probes.h"
#include "preview/conform.h"
#include "preview/payload.h"
#include "preview/plan_delta.h"
#include "preview/thumbnail.h"
#include "project/coordinator.h"
#include "project/open_documents.h"
#include "project/runtime.h"
#include "render/export_command.h"
#include "render/render_plan.h"
#include "render/source_read.h"
#include "render/subtitle_files.h"
#include "store/data_root.h"
#include "system/host_fs.h"
#include "system/sidecar_runner.h"

namespace rk::preview {

namespace fs = std::filesystem;

namespace {

class PreviewArgError : public TavroError {
 public:
  PreviewArgError(const std::string& key, const std::string& command)
      : TavroError("args", "invalid args `" + key + "` for command `" + command + "`", false) {}
};

std::string textArg(const ipc::Call& call, const char* key) {
  auto it = call.args.find(key);
  if (it == call.args.end() || !it->is_string() || it->get<std::string>().empty())
    throw PreviewArgError(key, call.name);
  return it->get<std::string>();
}

double numberArg(const ipc::Call& call, const char* key) {
  auto it = call.args.find(key);
  if (it == call.args.end() || !it->is_number()) throw PreviewArgError(key, call.name);
  return it->get<double>();
}

std::string base64(const std::string& bytes) {
  static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                 (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    out += {table[v >> 18], table[(v >> 12) & 63], table[(v >> 6) & 63], table[v & 63]};
  }
  if (i < bytes.size()) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += table[v >> 18];
    out += table[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? table[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// The packaged caption faces: resources/fonts beside the program, or the build's fonts folder.
fs::path fontsDir() {
  const fs::path exe = executableDir();
  for (const fs::path& candidate : {exe / "resources" / "fonts", exe.parent_path() / "fonts"}) {
    std::error_code ec;
    if (fs::is_directory(candidate, ec)) return candidate;
  }
  return {};
}

// Per project: the payload last published or answered, under its revision. The next change is
// sent as a delta from it, which a page holding that very revision applies; the revision names
// one content only, so a page holding any other fetches the payload whole.
struct Published {
  std::uint64_t revision = 0;
  Json payload;
};

// Per project: the newest timeline not yet published, and whether a run is publishing.
struct Queued {
  std::string projectDir;
  std::optional<timeline::Timeline> timeline;
  bool running = false;
};

struct PreviewArea {
  std::shared_ptr<HostFs> fs = std::make_shared<HostFs>();
  std::unique_ptr<AudioConformer> conformer;
  std::mutex queueMutex;
  std::map<std::string, Queued> queued;
  std::mutex mutex;
  std::uint64_t revision = 0;
  std::map<std::string, Published> byProject;
};

render::ColourLookup colourLookup() {
  return [](const std::string& path) {
    SidecarCommandRunner runner;
    return probedSourceColour(runner, path);
  };
}

// Publishes one timeline of project `id`. The lock keeps revisions and the order of events in step.
void publish(ipc::EventHub& events, PreviewArea& area, const std::string& id,
             const std::string& projectDir, const timeline::Timeline& timeline) {
  ProjectStoreAccess store(projectDir, area.fs);
  Json payload = previewPayload(render::resolveRenderPlan(timeline), store, id, 0, colourLookup());
  std::lock_guard lock(area.mutex);
  auto held = area.byProject.find(id);
  std::optional<Json> delta;
  if (held != area.byProject.end()) {
    delta = payloadDelta(held->second.payload, payload);
    if (delta && deltaIsEmpty(*delta)) return;
  }
  const std::uint64_t revision = ++area.revision;
  payload["revision"] = revision;
  if (delta) {
    events.emit("preview_plan", Json{{"projectId", id},
                                     {"revision", revision},
                                     {"base", held->second.revision},
                                     {"delta", std::move(*delta)}});
  } else {
    events.emit("preview_plan", payload);
  }
  area.byProject[id] = Published{revision, std::move(payload)};
}

// Publishes the project's queued timelines until none is left. One run per project at a time
// keeps its events in order; changes that land meanwhile are folded into the newest.
void drainPublications(ipc::EventHub& events, PreviewArea& area, const std::string& id) {
  while (true) {
    std::string projectDir;
    std::optional<timeline::Timeline> timeline;
    {
      std::lock_guard lock(area.queueMutex);
      Queued& slot = area.queued[id];
      if (!slot.timeline) {
        slot.running = false;
        return;
      }
      projectDir = slot.projectDir;
      timeline = std::move(slot.timeline);
      slot.timeline.reset();
    }
    try {
      publish(events, area, id, projectDir, *timeline);
    } catch (...) {
      // A plan that cannot be resolved publishes nothing; the next change tries again.
    }
  }
}

// True when `payload` has the held payload's content, whatever revision either carries.
bool samePayload(const Published& held, Json payload) {
  payload["revision"] = held.revision;
  return held.payload == payload;
}

// Not saved: the picture has no folder of its own to go to.
Task<bool> falseResult() {
  co_return false;
}

// Parameters by value: the coroutine frame outlives the caller's lambda.
Task<bool> writeThumbnail(ProjectStoreAccess store, Bytes jpeg) {
  auto write = [store, jpeg] { return saveThumbnail(store, jpeg); };
  auto task = project::projectRuntime().files.run(std::move(write));
  co_return co_await std::move(task);
}

}  // namespace

std::optional<render::SourceColour> probedSourceColour(CommandRunner& runner,
                                                       const std::string& path) {
  // Unknown (no video, a failed probe): the page reads the file by its size.
  const auto video = media::sharedVideoRecord(runner, path);
  return video ? render::sourceColourOf(*video) : std::nullopt;
}

void registerPreviewCommands(Engine& engine) {
  auto area = std::make_shared<PreviewArea>();
  area->conformer = std::make_unique<AudioConformer>([](const std::vector<std::string>& args) {
    SidecarCommandRunner runner;
    return runner.run("ffmpeg", args).code;
  });

  // Every timeline change of an open project publishes what it changed in the plan (the whole
  // payload the first time); a change the preview does not draw publishes nothing, nor does a
  // write that only saved the timeline. The work runs on the worker pool, not inside the edit's
  // commit, so the project's next edit or undo does not wait for a long plan to be resolved.
  static std::function<void()> unsubscribe;
  unsubscribe = edit::onTimelineChange(
      [&engine, area](const timeline::Timeline& timeline, const edit::TimelineChange& change) {
        if (change.projectDir.empty()) return;
        if (change.source == "closed") {
          // A closed project's plan goes with it; the next one is published whole. Its id is
          // the one bound to the folder (Save As), else the folder's name, as for its changes.
          const std::string bound = boundProjectId(change.projectDir);
          const std::string id =
              bound.empty() ? fs::path(change.projectDir).filename().string() : bound;
          std::lock_guard lock(area->mutex);
          area->byProject.erase(id);
          return;
        }
        if (change.source != "engine") return;
        auto doc = project::openDocumentByDir(change.projectDir);
        const std::string id = doc ? doc->id() : fs::path(change.projectDir).filename().string();
        {
          std::lock_guard lock(area->queueMutex);
          Queued& slot = area->queued[id];
          slot.projectDir = change.projectDir;
          slot.timeline = timeline;
          if (slot.running) return;
          slot.running = true;
        }
        asio::post(engine.workers().pool(),
                   [&engine, area, id] { drainPublications(engine.events(), *area, id); });
      });

  engine.addCommand("preview_plan_get", [&engine, area](ipc::Call call) -> Task<Json> {
    const std::string id = textArg(call, "projectId");
    auto fsys = area->fs;
    auto step = engine.workers().offload([fsys, id] { return projectDirFor(*fsys, id); });
    const std::string dir = co_await std::move(step);
    ProjectStoreAccess store(dir, fsys);
    auto load = edit::loadTimeline(store);
    timeline::Timeline timeline = co_await std::move(load);
    // Resolving the plan reads the catalogue and checks proxy files: on the pool, as the
    // publications are, so a project open or an indexed file never stalls the editor thread.
    auto build = engine.workers().offload([area, store, id, timeline = std::move(timeline)] {
      Json payload =
          previewPayload(render::resolveRenderPlan(timeline), store, id, 0, colourLookup());
      // An unchanged plan keeps the revision the events went out under, so the next delta
      // applies to what this answer gives; a changed one (a proxy landed) starts a new revision.
      std::lock_guard lock(area->mutex);
      auto held = area->byProject.find(id);
      if (held != area->byProject.end() && samePayload(held->second, payload)) {
        return held->second.payload;
      }
      payload["revision"] = ++area->revision;
      area->byProject[id] = Published{payload["revision"].get<std::uint64_t>(), payload};
      return payload;
    });
    co_return co_await std::move(build);
  });

  engine.addCommand("preview_conform_audio", [&engine, area](ipc::Call call) -> Task<Json> {
    const std::string id = textArg(call, "projectId");
    const std::string source = textArg(call, "source");
    const double startSec = numberArg(call, "startSec");
    const double endSec = numberArg(call, "endSec");
    auto fsys = area->fs;
    auto resolve = engine.workers().offload([fsys, id, source] {
      const std::string dir = projectDirFor(*fsys, id);
      ProjectStoreAccess store(dir, fsys);
      auto abs = store.resolveRef(source);
      // Read on the source's clock, which starts at its first picture, as the preview's picture
      // and the export read it (render/source_read.h).
      SidecarCommandRunner runner;
      const auto timing = abs ? media::sharedTiming(runner, *abs) : std::nullopt;
      return std::make_tuple(store, abs.value_or(std::string()),
                             timing ? render::sourceReadingOf(*timing) : std::nullopt);
    });
    const auto [store, abs, reading] = co_await std::move(resolve);
    // The run itself waits on the conformer's own threads, never on the shared pool.
    auto conform = area->conformer->conform(store, abs, reading, startSec, endSec);
    std::optional<std::string> path = co_await std::move(conform);
    if (!path) co_return Json{{"path", nullptr}};
    co_return Json{{"path", *path}, {"url", assetUrl(*path)}};
  });

  engine.addCommand("preview_source_url", [&engine, area](ipc::Call call) -> Task<Json> {
    const std::string id = textArg(call, "projectId");
    const std::string source = textArg(call, "source");
    auto fsys = area->fs;
    auto step = engine.workers().offload([fsys, id, source] {
      const std::string dir = projectDirFor(*fsys, id);
      ProjectStoreAccess store(dir, fsys);
      std::optional<std::string> abs;
      try {
        abs = store.resolveRef(source);
      } catch (...) {
        abs = std::nullopt;
      }
      if (!abs) return Json{{"url", nullptr}, {"path", nullptr}};
      return Json{{"url", assetUrl(previewPath(dir, *abs))}, {"path", *abs}};
    });
    co_return co_await std::move(step);
  });

  // The page's capture of the composited frame, written under the project folder's lock so it
  // never interleaves with the folder's other direct writers.
  engine.addCommand("preview_thumbnail_save", [&engine, area](ipc::Call call) -> Task<Json> {
    const std::string id = textArg(call, "projectId");
    const std::string data = textArg(call, "data");
    Bytes jpeg;
    try {
      jpeg = decodeBase64(data);
    } catch (const std::invalid_argument&) {
      throw PreviewArgError("data", call.name);
    }
    auto fsys = area->fs;
    auto step = engine.workers().offload([fsys, id] { return projectDirFor(*fsys, id); });
    const std::string dir = co_await std::move(step);
    ProjectStoreAccess store(dir, fsys);
    // A folder a Save As is leaving (or has left) keeps the picture it had: the project's picture
    // belongs to the folder it lives in next, which the page captures again.
    std::function<Task<bool>()> op = [store, jpeg]() -> Task<bool> {
      if (project::isProjectFolderHeld(store.projectDir()) ||
          isProjectDirLeft(store.projectDir())) {
        return falseResult();
      }
      return writeThumbnail(store, jpeg);
    };
    auto locked = project::withProjectLock<bool>(dir, op);
    auto wait = locked.wait();
    const bool saved = co_await std::move(wait);
    co_return Json{{"saved", saved}};
  });

  engine.addCommand("preview_fonts", [&engine](ipc::Call) -> Task<Json> {
    auto step = engine.workers().offload([] {
      Json fonts = Json::array();
      const fs::path dir = fontsDir();
      if (dir.empty()) return fonts;
      for (const auto& [family, file] : render::FONT_FILES) {
        std::ifstream in(dir / std::string(file), std::ios::binary);
        if (!in) continue;
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        fonts.push_back({{"family", std::string(family)}, {"data", base64(bytes)}});
      }
      return fonts;
    });
    Json fonts = co_await std::move(step);
    co_return Json{{"fonts", fonts}};
  });
}

}  // namespace rk::preview

/*
 * Turns export requests into queued ffmpeg encodes and carries their progress and outcome to the
 * interface. The tool resolves the destination, refuses conflicts and offline media, plans the
 * render and submits it to the export queue. The dialog's start command first asks about an
 * existing file, then runs that same tool through the project's tool host. One job store, shared
 * by the commands and the queue's listeners, follows the dialog's export: it is begun before the
 * tool runs, attached to the job id the tool returns, and finished when that job settles.
 */
#include "tools/export/export_tools.h"

#include <cmath>
#include <filesystem>
#include <set>

#include "edit/engine.h"
#include "ipc/ipc.h"
#include "project/runtime.h"
#include "store/data_root.h"
#include "tools/export/destination.h"
#include "tools/export/job_store.h"
#include "tools/export/playback_plan.h"
#include "tools/export/queue.h"
#include "tools/export/render_run.h"
#include "tools/host/context.h"
#include "tools/host/host.h"

namespace rk::exporting {

namespace {

// The casts to unsigned char keep isspace and tolower defined for bytes above 127. " MP4 " becomes
// "mp4"; a text of only spaces becomes empty.
std::string trimmedLower(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  std::size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  s = s.substr(i);
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A missing key and a value of another type both give nullopt, so a mistyped argument counts as
// not given. An empty string is still a value.
std::optional<std::string> textArg(const Json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Lets references written with either separator match: "media\a.mp4" and "media/a.mp4" compare
// equal.
std::string slashes(std::string s) {
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

// Either separator ends a folder. A path that ends in one gives an empty name, so a caller needs
// its own fallback.
std::string baseName(const std::string& path) {
  const auto at = path.find_last_of("/\\");
  return at == std::string::npos ? path : path.substr(at + 1);
}

// Library entries linked in place whose file is gone; with a timeline, only those a clip uses.
std::vector<std::string> offlineMedia(const ProjectStoreAccess& store,
                                      const std::optional<timeline::Timeline>& timeline) {
  // Stays empty without a timeline; the filter below is then skipped and each external entry is
  // checked.
  std::set<std::string> used;
  if (timeline) {
    for (const auto& track : timeline->tracks)
      for (const auto& clip : track.clips)
        if (clip.media_ref) used.insert(slashes(*clip.media_ref));
  }
  std::vector<std::string> names;
  for (const auto& row : store.listClips()) {
    if (!row.external) continue;
    // A clip may refer to an entry by id, path, file name or alias, so one match on any of them
    // counts as used. Testing the path alone would miss offline media that the render needs.
    if (timeline) {
      bool named = used.count(row.id) || used.count(slashes(row.path)) ||
                   (row.filename && used.count(*row.filename));
      for (const auto& alias : row.aliases) named |= used.count(alias) > 0;
      if (!named) continue;
    }
    // A check that throws leaves this true: only a file known to be absent blocks the export.
    bool present = true;
    try {
      present = store.exists(clipAbs(store.projectDir(), row));
    } catch (...) {
    }
    if (present) continue;
    // The refusal shows the most readable name there is: the file name, else the last part of the
    // path, else the id.
    if (row.filename && !row.filename->empty()) {
      names.push_back(*row.filename);
    } else if (!baseName(row.path).empty()) {
      names.push_back(baseName(row.path));
    } else {
      names.push_back(row.id);
    }
  }
  return names;
}

// Whether two paths name one file: the same path once "." and ".." are resolved, or, for files
// that exist, the same file through a link.
bool sameFile(const std::string& a, const std::string& b) {
  namespace fs = std::filesystem;
  // Compares text only, so it also works for a destination that does not exist yet:
  // "/a/b/../c.mp4" equals "/a/c.mp4".
  if (fs::path(slashes(a)).lexically_normal() == fs::path(slashes(b)).lexically_normal())
    return true;
  // With an error code, a missing file makes this answer false instead of throwing.
  std::error_code ec;
  return fs::equivalent(a, b, ec) && !ec;
}

// The refusal of a destination that is one of the project's own media files: the render would
// replace a source of its own timeline (which then plays the render) or a file of the library.
std::optional<std::string> sourceConflict(const ProjectStoreAccess& store,
                                          const std::optional<timeline::Timeline>& timeline,
                                          const std::string& destination) {
  const std::string name = baseName(destination);
  if (timeline) {
    for (const auto& track : timeline->tracks) {
      for (const auto& clip : track.clips) {
        // One clip can read two files, its media and a colour LUT, and overwriting either would
        // change the picture. A reference that does not resolve is skipped below.
        std::vector<std::optional<std::string>> paths;
        if (clip.media_ref) paths.push_back(store.resolveRef(*clip.media_ref));
        if (clip.color && clip.color->isObject())
          if (const auto lut = clip.color->get("lut"); const std::string* ref = lut.string())
            paths.push_back(store.resolveMediaRef(*ref));
        for (const auto& path : paths)
          if (path && sameFile(*path, destination))
            return "'" + name + "' is a source of this project's timeline; export under another " +
                   "name.";
      }
    }
  }
  // The library is compared as well, because an entry no clip uses is still the user's file. This
  // also covers the case where no timeline could be loaded.
  for (const auto& row : store.listClips())
    if (sameFile(clipAbs(store.projectDir(), row), destination))
      return "'" + name + "' is a file of this project's library; export under another name.";
  return std::nullopt;
}

// A load that fails gives nullopt rather than an error, so the checks that follow fall back to the
// whole library.
Task<std::optional<timeline::Timeline>> currentTimeline(ProjectStoreAccess store) {
  std::optional<timeline::Timeline> current;
  try {
    auto load = edit::loadTimeline(store);
    current = co_await std::move(load);
  } catch (...) {
  }
  co_return current;
}

// The order matters: the destination comes first because the later checks need it, and the
// refusals come before the render is planned. Nothing is queued until the submit near the end, so
// an earlier return leaves no job behind.
Task<Json> exportTool(Json args, tools::ToolContextPtr ctx) {
  if (!ctx) co_return tools::notReadyResult();
  // A missing format means mp4. "video" and "mov" are accepted too, and the answer still reports
  // "mp4".
  const std::string format = trimmedLower(textArg(args, "format").value_or("mp4"));
  if (format != "mp4" && format != "video" && format != "mov") {
    co_return tools::refusal("unsupported export format '" + format +
                             "'; the client renders 'mp4'. NLE interchange (fcpxml) is deferred.");
  }
  std::optional<std::string> name = textArg(args, "name");
  // Read only when "name" is absent or not a string; an empty "name" still wins over "filename".
  if (!name) name = textArg(args, "filename");
  const std::optional<std::string> outputPath = textArg(args, "output_path");
  ProjectStoreAccess store = ctx->store;

  auto destTask = tools::onWorker(
      [store, name, outputPath] { return exportDestination(store, name, outputPath); });
  const ExportDest dest = co_await std::move(destTask);
  if (!dest.ok) co_return tools::refusal(dest.error);

  auto loading = currentTimeline(store);
  const std::optional<timeline::Timeline> current = co_await std::move(loading);
  // A defaulted destination already has a free name, so only an explicit path can land on a
  // source.
  if (!dest.defaulted) {
    auto conflictTask = tools::onWorker(
        [store, current, path = dest.path] { return sourceConflict(store, current, path); });
    if (auto conflict = co_await std::move(conflictTask)) co_return tools::refusal(*conflict);
  }
  auto offlineTask = tools::onWorker([store, current] { return offlineMedia(store, current); });
  const auto offline = co_await std::move(offlineTask);
  // One offline file refuses the whole export. Two read as "2 media files are offline (a.mp4,
  // b.wav). Relink them in the library, then export again."
  if (!offline.empty()) {
    std::string names;
    for (const auto& n : offline) names += (names.empty() ? "" : ", ") + n;
    const bool one = offline.size() == 1;
    co_return tools::refusal(std::to_string(offline.size()) +
                             (one ? " media file is offline (" : " media files are offline (") +
                             names + "). Relink " + (one ? "it" : "them") +
                             " in the library, then export again.");
  }
  // Answers early, before the work of planning. The submit below can still find the destination
  // busy, since another export may reserve it while this coroutine is suspended.
  if (exportQueue().isDestinationReserved(dest.path))
    co_return tools::refusal(DestinationBusy(dest.filename).what());

  // ffmpeg writes to a sibling file when the store can rename, so a broken encode does not leave a
  // partial file under the final name. Without renaming, both paths are the same. The plan is
  // built for this path, and the spec carries both.
  const std::string stage = store.canRename() ? stagingPathFor(dest.path) : dest.path;
  render::ExportOptions options;
  options.resolution = textArg(args, "resolution");
  options.quality = textArg(args, "quality");
  if (auto it = args.find("fps"); it != args.end() && it->is_number())
    options.fps = it->get<double>();

  RenderEnv env{store, ctx->runner, ctx->services ? ctx->services->workers : nullptr, nullptr, {}};
  auto prepare = prepareRender(env, stage, options, true);
  PreparedRender prepared = co_await std::move(prepare);
  if (!prepared.ok) co_return prepared.refusal;

  // Progress is measured in milliseconds while the plan counts seconds: 12.5 s becomes 12500.
  const double totalMs = prepared.plan.duration * 1000;
  auto editor = project::projectRuntime().editor;
  ExportSpec spec{store, dest.path, stage, dest.filename, {}};
  // Captures by value, because this coroutine may have returned before the queue runs the encode.
  spec.run = [env, plan = prepared.plan, totalMs, editor, stage](
                 AbortSignalPtr signal, std::string jobId) -> Task<EncodeOutcome> {
    // The planning environment has no signal or progress callback; they are set on a copy here,
    // once the job has its id.
    RenderEnv run = env;
    run.signal = signal;
    // Blocks are posted to the editor executor because the job store they end up in is for the
    // editor thread only.
    run.onProgress = [editor, jobId, totalMs](const RenderProgress& block) {
      asio::post(editor,
                 [jobId, block, totalMs] { exportQueue().reportProgress(jobId, block, totalMs); });
    };
    auto render = runRenderPlan(run, plan);
    CommandResult result = co_await std::move(render);
    // Three answers: written, not written, or unknown. Only a definite "not written" counts as a
    // failure, even when ffmpeg exits with 0.
    std::optional<bool> written;
    try {
      written = run.store.exists(stage);
    } catch (...) {
      // Outside the file scope the check is unavailable; ffmpeg writes there fine.
    }
    if (result.code != 0 || written == false) {
      throw std::runtime_error("ffmpeg render failed (code=" + std::to_string(result.code) +
                               "). stderr_tail: " + stderrExcerpt(result.stderr, 1500));
    }
    co_return EncodeOutcome{plan.warnings};
  };

  // Declared outside the try so the answer below can read it. Only a busy destination becomes a
  // refusal; other errors pass on to the caller.
  ExportSubmission submission;
  try {
    auto submit = exportQueue().submit(std::move(spec));
    submission = co_await std::move(submit);
  } catch (const DestinationBusy& busy) {
    co_return tools::refusal(busy.what());
  }
  Json warnings = Json::array();
  for (const auto& w : prepared.plan.warnings) warnings.push_back(w);
  // "ok" means accepted, not finished; the outcome comes later through the settlement. Position 0
  // reads "exporting", a higher one "queued". The duration is rounded to milliseconds: 12.34567
  // becomes 12.346.
  Json out{{"ok", true},
           {"status", submission.queuePosition > 0 ? "queued" : "exporting"},
           {"job_id", submission.jobId},
           {"queue_position", submission.queuePosition},
           {"format", "mp4"},
           {"saved_to", dest.filename},
           {"duration_s", std::round(prepared.plan.duration * 1000) / 1000},
           {"warnings", warnings}};
  // Without a Downloads folder the default destination is the project's own export cache.
  if (dest.defaulted && store.downloadDir()) out["note"] = "Saving to your Downloads folder.";
  co_return out;
}

Task<Json> manageExportsTool(Json args, tools::ToolContextPtr ctx) {
  if (!ctx) co_return tools::notReadyResult();
  // A missing action lists the exports. The match is exact, so "List" is refused.
  const std::string action = textArg(args, "action").value_or("list");
  if (action == "list") {
    Json list = Json::array();
    for (const auto& e : exportQueue().list())
      list.push_back({{"job_id", e.jobId}, {"filename", e.filename}, {"state", e.state}});
    co_return Json{{"ok", true}, {"exports", list}};
  }
  if (action == "cancel") {
    const std::string id = textArg(args, "job_id").value_or("");
    if (id.empty()) co_return tools::refusal("job_id is required to cancel an export");
    // A cancel that stops nothing is still answered with "ok" and a note, not as a refusal.
    const bool cancelled = exportQueue().cancel(id);
    Json out{{"ok", true}, {"cancelled", cancelled}};
    if (!cancelled) out["note"] = "that export had already finished; nothing to cancel";
    co_return out;
  }
  co_return tools::refusal("unknown action '" + action + "'; use 'list' or 'cancel'");
}

class ExportCommandError : public TavroError {
 public:
  explicit ExportCommandError(const std::string& message)
      : TavroError("export_command", message, true) {}
};

// The project's store, through its tool host (the same one the export tool runs in).
Task<ProjectStoreAccess> storeOf(std::string projectId) {
  // The store is dereferenced only after the host reports ready.
  auto host = tools::openToolHost(projectId);
  co_await host->ready().wait();
  co_return *host->store();
}

}  // namespace

void registerExportTools(tools::ClientToolRegistry& registry) {
  registry.add("export", exportTool);
  // An fps out of 1..120 exports at the canvas rate (render::outputFps), not at the nearest bound.
  registry.keepUnclamped("export", {"fps"});
  registry.add("manage_exports", manageExportsTool);
}

// The job store is held by a shared pointer in each callback that uses it, so it lives as long as
// they do. The engine's events are captured by reference and must outlive them.
void registerExportCommands(Engine& engine) {
  registerPlaybackCommand(engine);
  auto store =
      std::make_shared<ExportJobStore>([&events = engine.events()](const ExportJobState& s) {
        events.emit("export_job", s.toJson());
      });
  exportQueue().setProgressListener(
      [store](const std::string& jobId, const RenderProgress& block, double totalMs) {
        store->progress(jobId, block, totalMs);
      });
  // The event goes out for each settled export, whoever started it; the dialog's job changes only
  // when the ids match.
  exportQueue().onSettled([store, &events = engine.events()](const ExportSettlement& s) {
    // The cancelled flag wins over whatever status the settlement carries.
    const std::string status = s.cancelled ? "cancelled" : s.status;
    events.emit("export_settled",
                Json{{"projectId", projectIdOfFolder(s.projectDir)},
                     {"job_id", s.jobId},
                     {"status", status},
                     {"filename", s.filename},
                     {"saved_to", s.savedTo.empty() ? Json(nullptr) : Json(s.savedTo)},
                     {"error", s.error ? Json(*s.error) : Json(nullptr)}});
    if (store->running() && store->state().jobId == s.jobId) {
      if (s.cancelled) {
        store->finish("cancelled");
      } else if (s.status == "done") {
        store->finish("done", s.savedTo);
      } else {
        store->finish("failed", std::nullopt, s.error);
      }
    }
  });
  // A newly attached interface gets the current state at once, without waiting for the next
  // change.
  engine.addAttachPublisher(
      [store, &events = engine.events()] { events.emit("export_job", store->state().toJson()); });
  // Quitting mid-export: the encode is killed, its staging file removed and the job recorded as
  // interrupted, instead of the exit waiting for ffmpeg and leaving "<name>.part-*.mp4" behind.
  engine.addStopStep([]() -> Task<void> { co_await exportQueue().interruptAll(); });

  // The save question's first offer: a free name in the chosen folder, so saving with the default
  // never replaces an earlier export.
  engine.addCommand("export_free_path", [](ipc::Call call) -> Task<Json> {
    const std::string projectId = textOf(call.args, "projectId");
    if (projectId.empty()) throw ExportCommandError("projectId is required.");
    const ProjectStoreAccess projectStore = co_await storeOf(projectId);
    auto pick = tools::onWorker([projectStore, folder = textOf(call.args, "folder")] {
      return freeDestinationIn(projectStore, folder);
    });
    const ExportDest dest = co_await std::move(pick);
    co_return Json{{"path", dest.path}, {"filename", dest.filename}};
  });

  // A conflict or an existing file is answered before the job begins, so the dialog's state stays
  // untouched. A missing project id or a running job throws instead.
  engine.addCommand("export_start", [store](ipc::Call call) -> Task<Json> {
    const std::string projectId = textOf(call.args, "projectId");
    if (projectId.empty()) throw ExportCommandError("projectId is required.");
    if (store->running())
      throw ExportCommandError("An export is already running; wait for it or cancel it.");
    // An existing file is replaced only with the user's yes (`replace`); without it the page is
    // told, so it can ask.
    if (auto target = textArg(call.args, "outputPath");
        target && !(call.args.contains("replace") && call.args["replace"] == true)) {
      const ProjectStoreAccess projectStore = co_await storeOf(projectId);
      // A source of the project is refused before any question: replacing it is never offered.
      auto loading = currentTimeline(projectStore);
      const std::optional<timeline::Timeline> current = co_await std::move(loading);
      // The path goes through the tool's own destination rule first, so both compare the same
      // absolute path. One that does not resolve passes here and is left for the tool to refuse.
      auto conflictTask = tools::onWorker([projectStore, current, path = *target] {
        const ExportDest dest = exportDestination(projectStore, std::nullopt, path);
        return dest.ok ? sourceConflict(projectStore, current, dest.path) : std::nullopt;
      });
      if (auto conflict = co_await std::move(conflictTask))
        co_return Json{{"ok", false}, {"error", *conflict}};
      auto check = tools::onWorker(
          [projectStore, path = *target] { return destinationTaken(projectStore, path); });
      // "exists" tells this answer apart from a source conflict. Sending the command again with
      // `replace` true skips this block, but the tool still refuses a source.
      if (co_await std::move(check)) {
        co_return Json{{"ok", false},
                       {"exists", true},
                       {"error", "'" + baseName(*target) + "' already exists."}};
      }
    }
    // Only known settings are copied, and the dialog's "outputPath" becomes the tool's
    // "output_path".
    Json args = Json::object();
    for (const char* key : {"resolution", "quality"}) {
      if (auto v = textArg(call.args, key)) args[key] = *v;
    }
    if (auto it = call.args.find("fps"); it != call.args.end() && it->is_number())
      args["fps"] = *it;
    if (auto v = textArg(call.args, "outputPath")) args["output_path"] = *v;
    auto* clock = project::projectRuntime().clock;
    // Begun before the tool runs so the dialog shows "preparing" during planning. From here each
    // path must attach or finish the job: one left running would block later exports.
    store->begin(clock ? clock->nowMs() : 0);
    Json result;
    try {
      auto host = tools::openToolHost(projectId);
      auto run = host->run("export", std::move(args), makeAbortSignal(), std::nullopt);
      result = co_await std::move(run);
    } catch (const std::exception& e) {
      // The failure is recorded for the dialog and thrown again for the caller of the command.
      store->finish("failed", std::nullopt, std::string(e.what()));
      throw;
    }
    // A refusal comes back as an ordinary result without a job id, so it has to end the job here.
    if (result.value("ok", false) && result.contains("job_id")) {
      store->attach(result["job_id"].get<std::string>());
    } else {
      store->finish("failed", std::nullopt, textOf(result, "error"));
    }
    co_return result;
  });
  engine.addCommand("export_cancel", [store](ipc::Call call) -> Task<Json> {
    std::string jobId = textOf(call.args, "jobId");
    // A given id wins over the dialog's own. With neither, the queue is not asked and the answer
    // is false.
    if (jobId.empty() && store->state().jobId) jobId = *store->state().jobId;
    co_return Json{{"cancelled", !jobId.empty() && exportQueue().cancel(jobId)}};
  });
  engine.addCommand("export_reset", [store](ipc::Call) -> Task<Json> {
    // A running job is left alone, though the answer is "ok" either way.
    if (!store->running()) store->reset();
    co_return Json{{"ok", true}};
  });
}

}  // namespace rk::exporting

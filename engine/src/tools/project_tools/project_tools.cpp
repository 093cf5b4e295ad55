/*
 * Answers the model's project tools as coroutines that check their input, push blocking file work
 * onto a worker and return JSON, with foreseen failures as refusals. A project reference is first
 * reduced to a safe id, and ProjectRegistry then finds the folder for it. State lives in two
 * places: the registry file holds the entries and the active id, each project.json holds its own
 * name and settings, so a rename writes both. A canvas change goes to the timeline first and is
 * then copied to project.json. Activating a project changes the registry alone; ctx stays on its
 * own project.
 */
#include "tools/project_tools/project_tools.h"

#include <cmath>

#include "brand/brand.h"
#include "store/data_root.h"
#include "timeline/canvas.h"
#include "timeline/model.h"
#include "tools/host/apply.h"
#include "tools/registry/registry.h"

namespace rk::tools {

namespace {

constexpr const char* kCreatedNote =
    "Created, and set as the app's active project. This does NOT switch YOU: your next tool "
    "calls still act on the project you already had open. To work on this one, call "
    "manage_project {action:'open', id}.";
constexpr const char* kOpenedNote =
    "Set active. The current conversation continues on its own project; the opened project "
    "resumes in a fresh session.";
constexpr const char* kDuplicatedNote =
    "Copied to a new project and set active. The current conversation continues on its own "
    "project.";
// Bounds the library part of get_project_state's answer; library_count still gives the full number
// of clips.
constexpr std::size_t kStateLibraryLimit = 60;

// Uses the data root's registry, or one derived from the project folder's parents when the data
// root cannot be determined.
ProjectRegistry registryOf(const ClientToolContext& ctx) {
  return ProjectRegistry::forProjectDir(ctx.store.projectDir(), ctx.store.sharedFs());
}

// Hands the call's origin and signal to updateProject, which runs its write as a project mutation
// under these options.
project::MutationOptions fenceOf(const ClientToolContext& ctx) {
  return project::MutationOptions{ctx.origin, ctx.signal};
}

// project.json of the tool's project, renewed when it could not be used (readProjectRecord).
Json projectRecordOf(const ProjectStoreAccess& store, const std::string& id) {
  // This blocks and may write a fresh record over an unusable one, so callers run it inside
  // onWorker.
  return readProjectRecord(store.fsForProjectRegistry(), store.projectDir(), id);
}

// The trimmed text of a parameter ("" when absent or not a text).
std::string trimmedArg(const Json& args, const char* key) {
  return trim(textOf(args, key));
}

// Both parameters are taken by value so that the coroutine frame owns them across suspensions.
// dirFor throws for an unsafe id, and that reaches the caller; only a failing exists test reads as
// false.
Task<bool> folderExists(ProjectRegistry registry, std::string id) {
  auto dirTask = registry.dirFor(id);
  const std::string dir = co_await std::move(dirTask);
  auto fs = registry.fs();
  auto probe = onWorker([fs, dir] {
    try {
      return fs->exists(dir);
    } catch (const std::exception&) {
      return false;
    }
  });
  co_return co_await std::move(probe);
}

// The project a rename or duplicate acts on: the given reference, else the current project.
Task<std::optional<std::string>> targetProject(const ClientToolContext& ctx,
                                               const std::string& given) {
  // An empty reference means the current project. currentProjectId can fall back to a folder name
  // it has not checked, so the safe-id test here decides whether there is a target. Callers must
  // keep ctx and given alive until the task ends, since both are references.
  if (given.empty()) {
    auto current = currentProjectId(ctx);
    const std::string id = co_await std::move(current);
    co_return isSafeProjectId(id) ? std::optional<std::string>(id) : std::nullopt;
  }
  auto fs = ctx.store.sharedFs();
  auto resolve = onWorker([fs, given] { return resolveProjectRef(*fs, given); });
  co_return co_await std::move(resolve);
}

// --- list_projects ---

Task<Json> listProjects(Json, ToolContextPtr ctx) {
  if (!ctx) co_return notReadyResult();
  const ProjectRegistry registry = registryOf(*ctx);
  // The active id comes from the registry as recorded, while listLive drops entries whose folder
  // is absent, so active_project_id can name a project that is not in the list.
  auto readTask = registry.read();
  const Json state = co_await std::move(readTask);
  auto liveTask = registry.listLive();
  const std::vector<Json> live = co_await std::move(liveTask);
  Json projects = Json::array();
  for (const auto& e : live) {
    // Never a path: the model has no use for where projects live.
    projects.push_back(
        Json{{"id", textOf(e, "id")},
             {"name", e.contains("name") ? e["name"] : Json(textOf(e, "id"))},
             {"lastOpenedAt", e.contains("lastOpenedAt") ? e["lastOpenedAt"] : Json(nullptr)}});
  }
  Json active = state.contains("activeProjectId") ? state["activeProjectId"] : Json(nullptr);
  co_return Json{{"ok", true}, {"active_project_id", active}, {"projects", std::move(projects)}};
}

// --- new_project ---

Task<Json> newProject(Json args, ToolContextPtr ctx) {
  if (!ctx) co_return notReadyResult();
  const std::string name = trimmedArg(args, "name");
  if (name.empty()) co_return refusal("name is required");

  // An aspect ratio that is absent or not a string becomes 9:16; a string is passed on for
  // resolveCanvas to judge.
  timeline::JsonValue request = timeline::JsonValue::object();
  request.set("aspect_ratio",
              timeline::JsonValue(args.contains("aspect_ratio") && args["aspect_ratio"].is_string()
                                      ? args["aspect_ratio"]
                                      : Json("9:16")));
  if (args.contains("quality")) request.set("quality", timeline::JsonValue(args["quality"]));
  // The rate is cut to an integer and checked by the canvas rules, so a project is never
  // created at a rate the editor cannot play.
  if (args.contains("fps") && args["fps"].is_number()) {
    // Truncated, not rounded: 29.97 becomes 29.
    request.set("fps", timeline::JsonValue(std::trunc(args["fps"].get<double>())));
  }
  // Resolved before anything touches the disk, so a refused canvas leaves no half-made project
  // behind.
  const auto resolved = timeline::resolveCanvas(request, timeline::DEFAULT_CANVAS);
  if (!resolved.canvas) co_return refusal(resolved.error);
  const ProjectCanvas canvas{static_cast<double>(resolved.canvas->width),
                             static_cast<double>(resolved.canvas->height),
                             static_cast<double>(resolved.canvas->fps)};

  // The new project inherits the model id of the project the call runs in; it stays empty when
  // that record has no usable settings.
  ProjectStoreAccess store = ctx->store;
  auto recordTask = onWorker([store, id = ctx->projectId] { return projectRecordOf(store, id); });
  const Json current = co_await std::move(recordTask);
  std::string modelId;
  if (current.is_object() && current.contains("settings") && current["settings"].is_object()) {
    modelId = textOf(current["settings"], "model_id");
  }

  const ProjectRegistry registry = registryOf(*ctx);
  // The folder is made first because the registry entry needs the id and path that createProject
  // returns.
  auto createTask = registry.createProject(name, canvas, modelId);
  const Json created = co_await std::move(createTask);
  const std::string id = textOf(created, "id");
  // The final true makes the project active in the same locked registry update that adds its
  // entry.
  auto registerTask = registry.registerEntry(Json{{"id", id},
                                                  {"name", name},
                                                  {"path", created["dir"]},
                                                  {"lastOpenedAt", registry.nowIso()}},
                                             true);
  co_await std::move(registerTask);
  co_return Json{{"ok", true},
                 {"id", id},
                 {"name", name},
                 {"canvas",
                  {{"width", resolved.canvas->width},
                   {"height", resolved.canvas->height},
                   {"fps", resolved.canvas->fps}}},
                 {"note", kCreatedNote}};
}

// --- open_project ---

Task<Json> openProject(Json args, ToolContextPtr ctx) {
  if (!ctx) co_return notReadyResult();
  const std::string given = trimmedArg(args, "project");
  if (given.empty()) co_return refusal("project id or path is required");
  auto fs = ctx->store.sharedFs();
  // A path-shaped reference makes resolveProjectRef touch the file system, hence the worker.
  auto resolve = onWorker([fs, given] { return resolveProjectRef(*fs, given); });
  const auto id = co_await std::move(resolve);
  if (!id) co_return refusal("unknown or invalid project: " + given);

  const ProjectRegistry registry = registryOf(*ctx);
  // A missing project.json reads as an empty record and would still open as ok, so an absent
  // folder has to be caught here.
  auto existsTask = folderExists(registry, *id);
  if (!co_await std::move(existsTask)) co_return refusal("project not found: " + given);

  // Also stamps an older record with the current schema version. A newer one comes back with ok
  // false plus tooNew and current, which the refusal below quotes.
  auto dataTask = registry.openProjectData(*id);
  const Json data = co_await std::move(dataTask);
  if (!data.value("ok", false)) {
    co_return refusal("project \"" + given + "\" was created by a newer version of " +
                      std::string(BRAND.displayName) + " (project schema v" +
                      data["tooNew"].dump() + " > supported v" + data["current"].dump() +
                      "); update the app to open it.");
  }
  // Reached only once the data has opened, so a project from a newer schema does not become
  // active. This also renews the entry's lastOpenedAt.
  auto activate = registry.setActive(*id);
  co_await std::move(activate);
  const std::string name = textOf(data["data"], "name");
  co_return Json{
      {"ok", true}, {"id", *id}, {"name", name.empty() ? *id : name}, {"note", kOpenedNote}};
}

// --- set_project_settings ---

Task<Json> setProjectSettingsTool(Json args, ToolContextPtr ctx) {
  if (!ctx) co_return notReadyResult();
  // The timeline is the authority: the change is applied there first, as one undoable edit.
  const timeline::JsonValue request(args);
  // The request is captured by value, so the edit does not depend on this frame's variables.
  auto applyTask = ctxApplyOp(*ctx, "set_project_settings", [request](edit::Timeline& t) {
    return std::optional<Json>(timeline::setProjectSettings(t, request).json());
  });
  Json result = co_await std::move(applyTask);
  // An edit that was not applied is returned as it is, before project.json is touched.
  if (!result.value("ok", false)) co_return result;

  // The applied size is read back from the result's text: "1080x1920" gives 1080 and 1920. Text
  // with fewer than two numbers zeroes both, and the function then returns without updating
  // project.json.
  int width = 0, height = 0;
  const std::string resolution = textOf(result, "resolution");
  if (std::sscanf(resolution.c_str(), "%dx%d", &width, &height) != 2) width = height = 0;
  // Recorded as the rate when the result carries no numeric fps.
  int fps = 30;
  if (auto it = result.find("fps"); it != result.end() && it->is_number()) {
    fps = static_cast<int>(it->get<double>());
  }
  if (width <= 0 || height <= 0) co_return result;

  // The copy in project.json is derived; a failure to write it leaves the timeline correct and
  // the next successful call brings it back in line.
  std::string failure;
  // From here on the timeline edit stands, so an exception must not turn the answer into a
  // failure; its text only extends the note, and ok stays true.
  try {
    auto idTask = currentProjectId(*ctx);
    const std::string id = co_await std::move(idTask);
    const ProjectRegistry registry = registryOf(*ctx);
    const std::string now = registry.nowIso();
    // The callback runs between updateProject's read and its write. It replaces the canvas as a
    // whole but keeps the other settings, and turns a record or settings of the wrong type into an
    // object before indexing it.
    auto update = registry.updateProject(
        id,
        [width, height, fps, now](Json& record) {
          if (!record.is_object()) record = Json::object();
          if (!record.contains("settings") || !record["settings"].is_object()) {
            record["settings"] = Json::object();
          }
          record["settings"]["canvas"] = Json{{"width", width}, {"height", height}, {"fps", fps}};
          record["modifiedAt"] = now;
        },
        fenceOf(*ctx));
    co_await std::move(update);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!failure.empty()) {
    const std::string addition =
        "canvas applied to the timeline, but saving it as the project "
        "default failed (" +
        failure + "); the timeline is correct.";
    // The edit may have left a note of its own, which is kept in front of the addition.
    const std::string note = textOf(result, "note");
    result["note"] = note.empty() ? addition : note + " " + addition;
  }
  co_return result;
}

// --- rename_project ---

Task<Json> renameProject(Json args, ToolContextPtr ctx) {
  if (!ctx) co_return notReadyResult();
  const std::string name = trimmedArg(args, "name");
  if (name.empty()) co_return refusal("name is required");
  const std::string given = trimmedArg(args, "project");
  auto target = targetProject(*ctx, given);
  const auto id = co_await std::move(target);
  if (!id) co_return refusal("no project to rename");

  const ProjectRegistry registry = registryOf(*ctx);
  // updateProject throws when the folder is gone; testing first gives the model a plain refusal.
  auto existsTask = folderExists(registry, *id);
  if (!co_await std::move(existsTask)) {
    co_return refusal("project not found: " + (given.empty() ? *id : given));
  }
  const std::string now = registry.nowIso();
  // project.json comes first: get_project_state reads the name from there, while list_projects
  // reads it from the registry entry updated below.
  auto update = registry.updateProject(
      *id,
      [name, now](Json& record) {
        if (!record.is_object()) record = Json::object();
        record["name"] = name;
        record["modifiedAt"] = now;
      },
      fenceOf(*ctx));
  co_await std::move(update);
  auto entry = registry.updateRegistry([id = *id, name](Json& reg) {
    // Changes entries that carry this id and adds none, so an unlisted project is renamed in
    // project.json only.
    for (auto& e : reg["projects"]) {
      if (textOf(e, "id") == id) e["name"] = name;
    }
  });
  co_await std::move(entry);
  co_return Json{{"ok", true}, {"id", *id}, {"name", name}};
}

// --- duplicate_project ---

Task<Json> duplicateProjectTool(Json args, ToolContextPtr ctx) {
  if (!ctx) co_return notReadyResult();
  const std::string given = trimmedArg(args, "project");
  auto target = targetProject(*ctx, given);
  const auto id = co_await std::move(target);
  if (!id) co_return refusal("no project to duplicate");

  const ProjectRegistry registry = registryOf(*ctx);
  auto existsTask = folderExists(registry, *id);
  if (!co_await std::move(existsTask)) {
    co_return refusal("project not found: " + (given.empty() ? *id : given));
  }
  std::string name = trimmedArg(args, "name");
  // Without a name the copy takes the source's recorded one: "My Film" becomes "My Film copy", and
  // a nameless source uses its id.
  if (name.empty()) {
    auto readTask = registry.readProject(*id);
    const Json source = co_await std::move(readTask);
    const std::string sourceName = textOf(source, "name");
    name = (sourceName.empty() ? *id : sourceName) + " copy";
  }
  // Unlike createProject, duplicateProject registers the copy and makes it active itself, so no
  // registry call follows.
  auto copyTask = registry.duplicateProject(*id, name);
  const Json copy = co_await std::move(copyTask);
  co_return Json{{"ok", true},
                 {"id", textOf(copy, "id")},
                 {"name", textOf(copy, "name")},
                 {"note", kDuplicatedNote}};
}

// --- get_project_state ---

Task<Json> getProjectState(Json, ToolContextPtr ctx) {
  if (!ctx) co_return notReadyResult();
  auto idTask = currentProjectId(*ctx);
  const std::string id = co_await std::move(idTask);
  ProjectStoreAccess store = ctx->store;
  // The store is copied into the job, which reads the record and the clips together.
  auto readTask = onWorker([store, id] {
    // Missing files read as an empty project; a folder that went away is said instead.
    store.requireFolder();
    return std::make_pair(projectRecordOf(store, id), store.listClips());
  });
  const auto [record, clips] = co_await std::move(readTask);

  // Settings that are absent or not an object read as empty, giving a null canvas and empty
  // strings below.
  const Json settings =
      record.is_object() && record.contains("settings") && record["settings"].is_object()
          ? record["settings"]
          : Json::object();
  Json library = Json::array();
  for (std::size_t i = 0; i < clips.size() && i < kStateLibraryLimit; ++i) {
    const LibraryClip& c = clips[i];
    // An empty recorded filename counts as absent: the path's last segment is tried next, then the
    // clip id.
    std::string filename = c.filename.value_or("");
    if (filename.empty()) filename = baseName(c.path);
    if (filename.empty()) filename = c.id;
    const std::string folder = textOf(c.extra, "folder");
    library.push_back(Json{{"media_ref", c.id},
                           {"filename", filename},
                           {"kind", c.kind ? Json(*c.kind) : Json(nullptr)},
                           {"folder", folder.empty() ? Json(nullptr) : Json(folder)}});
  }
  const std::string name = textOf(record, "name");
  Json out{{"ok", true},
           {"project_id", id},
           {"name", name.empty() ? Json(nullptr) : Json(name)},
           {"canvas", settings.contains("canvas") ? settings["canvas"] : Json(nullptr)},
           {"model_id", textOf(settings, "model_id")},
           {"active_style", textOf(settings, "active_style")},
           {"active_workflow", textOf(settings, "active_workflow")},
           {"library", library},
           {"library_count", clips.size()}};
  // With 75 clips the answer lists 60 and says "showing 60 of 75". The library was copied into
  // out, not moved, so its size is still valid here.
  if (clips.size() > library.size()) {
    out["library_truncated"] = "showing " + std::to_string(library.size()) + " of " +
                               std::to_string(clips.size()) + "; use library_op list";
  }
  co_return out;
}

}  // namespace

// The id from ctx is what a renewed record receives when project.json is unusable. The folder-name
// fallback is returned unchecked, so callers that need a safe id must test it.
Task<std::string> currentProjectId(const ClientToolContext& ctx) {
  ProjectStoreAccess store = ctx.store;
  auto read = onWorker([store, given = ctx.projectId] {
    const std::string id = textOf(projectRecordOf(store, given), "id");
    return isSafeProjectId(id) ? id : baseName(normalizeSlashes(store.projectDir(), true));
  });
  co_return co_await std::move(read);
}

// For an existing folder "/work/my_film_3fa09c" the result is "my_film_3fa09c". The rest of the
// path is dropped, so later steps look the project up by id and may land on another folder.
std::optional<std::string> resolveProjectRef(FsLike& fs, const std::string& ref) {
  std::string id = ref;
  if (ref.find('/') != std::string::npos || ref.find('\\') != std::string::npos) {
    const std::string path = normalizeSlashes(ref, true);
    bool folder = false;
    try {
      // Without Stat a file cannot be told from a folder, so any existing path counts.
      folder = fs.supports(FsOp::Stat) ? fs.stat(path).isDirectory : fs.exists(path);
    } catch (const std::exception&) {
      // A path the file access refuses (outside its scope) is not a folder, never an error.
      folder = false;
    }
    if (folder) id = baseName(path);
  }
  // A path that is no folder arrives here whole and must pass the same test as a plain id.
  if (!isSafeProjectId(id)) return std::nullopt;
  return id;
}

void registerProjectTools(ClientToolRegistry& registry) {
  registry.add("list_projects", listProjects)
      .add("new_project", newProject)
      .add("open_project", openProject)
      .add("rename_project", renameProject)
      .add("duplicate_project", duplicateProjectTool)
      .add("get_project_state", getProjectState)
      .add("set_project_settings", setProjectSettingsTool);
}

}  // namespace rk::tools

/*
 * Turns requests about projects into registry calls and mirrors the outcome in memory for the
 * listener. Actions that alter the list write through the registry first and then run refresh,
 * which reads the list and the active id back and announces them; open and updateSettings change
 * the mirrored active project directly instead. The fuller summary in active_ is set by open and
 * kept in step by rename, saveAs and updateSettings, while refresh leaves it alone. A co_await can
 * let another action run, so open checks its ticket again after suspending, before it touches
 * shared state.
 */
#include "projects/projects_store.h"

#include "project/runtime.h"
#include "store/paths.h"
#include "tools/indexing/indexing.h"

namespace rk::projects {

namespace {

// Narrows a registry entry to the four keys of the published list. A missing lastOpenedAt becomes
// null, so the key is present either way.
Json listEntry(const Json& e) {
  return Json{{"id", textOf(e, "id")},
              {"name", textOf(e, "name")},
              {"path", textOf(e, "path")},
              {"lastOpenedAt", e.contains("lastOpenedAt") ? e["lastOpenedAt"] : Json(nullptr)}};
}

Json summaryOf(const std::string& id, const std::string& name, const std::string& path,
               const Json& settings) {
  return Json{{"id", id},
              {"name", name.empty() ? id : name},
              {"path", path},
              {"settings", settings},
              {"manifest", nullptr}};
}

}  // namespace

ProjectCanvas canvasForAspect(const std::string& aspect, double rate) {
  if (aspect == "16:9") return {1920, 1080, rate};
  if (aspect == "1:1") return {1080, 1080, rate};
  return {1080, 1920, rate};
}

ProjectsStore::ProjectsStore(RegistryFactory registry, EditingId editing, Listener onChange)
    : registry_(std::move(registry)),
      editing_(std::move(editing)),
      onChange_(std::move(onChange)) {}

Json ProjectsStore::state() const {
  return Json{{"projects", projects_},
              {"activeId", activeId_},
              {"active", active_},
              {"loading", loading_},
              {"error", error_}};
}

void ProjectsStore::changed() {
  if (onChange_) onChange_(state());
}

// Asks the callback at the moment of the call, so the answer follows the route. Without a callback
// no project counts as being edited, and neither delete is refused.
bool ProjectsStore::isEditing(const std::string& id) const {
  if (!editing_) return false;
  const auto current = editing_();
  return current && *current == id;
}

// The id and the summary are tested separately because they can name different projects: refresh
// replaces activeId_ from the registry but not active_. Nothing is announced here; the callers run
// refresh next, which does that.
void ProjectsStore::forgetActive(const std::string& id) {
  if (activeId_.is_string() && activeId_.get<std::string>() == id) activeId_ = nullptr;
  if (textOf(active_, "id") == id) active_ = nullptr;
}

// A record that is not an object, or has no settings object, still yields a summary with empty
// settings, and an empty name is shown as the id.
Task<Json> ProjectsStore::summary(std::string id) const {
  const ProjectRegistry registry = registry_();
  Json record = co_await registry.readProject(id);
  const std::string name = textOf(record, "name");
  Json settings =
      record.is_object() && record.contains("settings") && record["settings"].is_object()
          ? record["settings"]
          : Json::object();
  const std::string path = co_await registry.dirFor(id);
  co_return summaryOf(id, name, path, settings);
}

// Announces twice: once with loading set and the old list, once with the result. Clearing the
// error at the start also drops a message left by an earlier refused open.
Task<void> ProjectsStore::refresh() {
  loading_ = true;
  error_ = nullptr;
  changed();
  try {
    const ProjectRegistry registry = registry_();
    // Paths first: both repairs and the listing judge an entry by whether its folder exists,
    // and a moved data folder left old paths behind.
    co_await registry.repairLegacyRootPaths();
    co_await registry.migrateUnsafeIds();
    const Json snapshot = co_await registry.read();
    const auto live = co_await registry.listLive();
    // Built aside and moved in whole, so an exception on the way leaves the previous list in place
    // beside the error.
    Json list = Json::array();
    for (const auto& e : live) list.push_back(listEntry(e));
    projects_ = std::move(list);
    activeId_ = snapshot["activeProjectId"];
  } catch (const std::exception& e) {
    error_ = e.what();
  }
  loading_ = false;
  changed();
}

// Creates the folder, then registers it, then refreshes, because the refresh lists only what the
// registry already holds. active_ is not set here; that is left to open.
Task<Json> ProjectsStore::create(std::string name, std::string aspect, double rate,
                                 std::optional<std::string> folder) {
  const ProjectRegistry registry = registry_();
  const Json created =
      co_await registry.createProject(name, canvasForAspect(aspect, rate), "", folder);
  const std::string id = created["id"].get<std::string>();
  const std::string now = registry.nowIso();
  Json entry = Json{{"id", id},
                    {"name", name.empty() ? id : name},
                    {"path", created["dir"]},
                    {"lastOpenedAt", now}};
  co_await registry.registerEntry(std::move(entry), true);
  Json result = co_await summary(id);
  co_await refresh();
  co_return result;
}

Task<Json> ProjectsStore::open(std::string id) {
  const std::uint64_t ticket = ++ticket_;
  const ProjectRegistry registry = registry_();
  const Json data = co_await registry.openProjectData(id);
  // An answer without "ok" counts as a refusal. The throw reaches this caller even when a newer
  // open has begun; only the shared error is reserved for the newest one.
  if (!data.value("ok", false)) {
    const std::string message = newerSchemaMessage(data["tooNew"]);
    if (ticket == ticket_) {
      error_ = message;
      changed();
    }
    throw ProjectSchemaError(message);
  }
  // Only the newest open may persist or show its activation: an open of A that finishes after
  // the user moved on to B (and back to A) must not win over the later one.
  if (ticket == ticket_) co_await registry.setActive(id);
  // Reading the summary suspends, so the ticket is compared again. If A holds ticket 1 and B
  // starts meanwhile with ticket 2, A still returns its summary but leaves active_, activeId_ and
  // the error to B.
  Json result = co_await summary(id);
  if (ticket == ticket_) {
    active_ = result;
    activeId_ = id;
    error_ = nullptr;
    changed();
  }
  co_return result;
}

// The name is kept in two places, the project's own record and its registry entry, and both are
// written. If the first write throws, the entry keeps its old name.
Task<void> ProjectsStore::rename(std::string id, std::string name) {
  const ProjectRegistry registry = registry_();
  const std::string now = registry.nowIso();
  ProjectRegistry::ProjectChange renameRecord = [name, now](Json& record) {
    if (!record.is_object()) record = Json::object();
    record["name"] = name;
    record["modifiedAt"] = now;
  };
  co_await registry.updateProject(id, std::move(renameRecord));
  // Renames each entry with this id, duplicates included, since there is no path here to tell them
  // apart.
  ProjectRegistry::RegistryChange renameEntry = [id, name](Json& reg) {
    for (auto& e : reg["projects"]) {
      if (textOf(e, "id") == id) e["name"] = name;
    }
  };
  co_await registry.updateRegistry(std::move(renameEntry));
  // Done before the refresh so that its announcements already carry the new name.
  if (textOf(active_, "id") == id) active_ = co_await summary(id);
  co_await refresh();
}

Task<Json> ProjectsStore::duplicate(std::string id, std::optional<std::string> name) {
  const ProjectRegistry registry = registry_();
  // A name of blanks only is treated as none. The copy is then named after the source, or after
  // its id when that has no name: an unnamed "p1" gives "p1 copy".
  std::string copyName = name ? trim(*name) : std::string();
  if (copyName.empty()) {
    const Json record = co_await registry.readProject(id);
    std::string source = textOf(record, "name");
    if (source.empty()) source = id;
    copyName = source + " copy";
  }
  const Json copy = co_await registry.duplicateProject(id, copyName);
  co_await refresh();
  co_return co_await summary(copy["id"].get<std::string>());
}

Task<Json> ProjectsStore::saveAs(std::string id, std::string destination) {
  const ProjectRegistry registry = registry_();
  // Must be read before the save: afterwards the id stands for the new folder, and the one left
  // behind could no longer be looked up.
  const std::string left = co_await registry.dirFor(id);
  co_await registry.saveProjectAs(id, destination);
  // Posters and transcripts still being made for the open the folder left behind had are ended
  // before the answer: from then on that folder is as it was.
  auto settle = project::onFiles([left] { media::settleEndedIndexing(left); });
  co_await std::move(settle);
  Json result = co_await summary(id);
  if (textOf(active_, "id") == id) active_ = result;
  co_await refresh();
  co_return result;
}

Task<bool> ProjectsStore::checkSaveAsDestination(std::string id, std::string destination) const {
  const ProjectRegistry registry = registry_();
  co_return co_await registry.checkSaveAsDestination(id, destination);
}

// A refusal is an answer and not an exception: trashFailed is false but error is set, so a caller
// has to look at both to know the project is gone.
Task<Json> ProjectsStore::remove(std::string id, std::optional<std::string> path) {
  // Its index, its delayed thumbnail write and its session writer still hold the folder and
  // would recreate it.
  if (isEditing(id)) co_return Json{{"trashFailed", false}, {"error", kSwitchBeforeDeleting}};
  const ProjectRegistry registry = registry_();
  const Json outcome = co_await registry.deleteProject(id, false, path);
  // The project is still there, so the list and the active project stay untouched and nothing is
  // announced.
  if (outcome.value("trashFailed", false)) {
    co_return Json{{"trashFailed", true}, {"error", outcome.value("error", std::string())}};
  }
  forgetActive(id);
  co_await refresh();
  co_return Json{{"trashFailed", false}};
}

Task<Json> ProjectsStore::removePermanently(std::string id, std::optional<std::string> path) {
  // Refused for the project being edited, as the trash door is, and said so.
  if (isEditing(id)) co_return Json{{"trashFailed", false}, {"error", kSwitchBeforeDeleting}};
  const ProjectRegistry registry = registry_();
  co_await registry.deleteProject(id, true, path);
  forgetActive(id);
  co_await refresh();
  co_return Json{{"trashFailed", false}};
}

// Values not given keep what the record has. With 1080 x 1920 at 30 stored and only a width of
// 1920 given, the result is 1920 x 1920 at 30.
Task<Json> ProjectsStore::updateSettings(std::string id, std::optional<double> width,
                                         std::optional<double> height, std::optional<double> fps) {
  const ProjectRegistry registry = registry_();
  const std::string now = registry.nowIso();
  ProjectRegistry::ProjectChange change = [width, height, fps, now](Json& record) {
    if (!record.is_object()) record = Json::object();
    if (!record.contains("settings") || !record["settings"].is_object()) {
      record["settings"] = Json::object();
    }
    Json& settings = record["settings"];
    // A copy, not a reference, so pick reads the earlier values whatever is written to settings
    // later.
    const Json old = settings.contains("canvas") && settings["canvas"].is_object()
                         ? settings["canvas"]
                         : Json::object();
    // The given value wins, then a stored number, then the fallback; a stored value of another
    // type is passed over.
    auto pick = [&old](const std::optional<double>& given, const char* key, double fallback) {
      if (given) return canvasNumber(*given);
      if (old.contains(key) && old[key].is_number()) return old[key];
      return canvasNumber(fallback);
    };
    // Starts from the old canvas so that keys other than these three survive the change.
    Json canvas = old;
    canvas["width"] = pick(width, "width", 1080);
    canvas["height"] = pick(height, "height", 1920);
    canvas["fps"] = pick(fps, "fps", 30);
    settings["canvas"] = canvas;
    record["modifiedAt"] = now;
  };
  const Json record = co_await registry.updateProject(id, std::move(change));
  // List entries carry no settings, so no refresh is needed; only the active project's summary can
  // be out of date.
  if (textOf(active_, "id") == id) {
    active_ = co_await summary(id);
    changed();
  }
  co_return record.is_object() && record.contains("settings") ? record["settings"] : Json::object();
}

}  // namespace rk::projects

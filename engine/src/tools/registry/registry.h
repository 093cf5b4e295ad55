// ProjectRegistry: the list of the user's projects (projects.json at the data root) and every
// operation that creates, copies, moves or removes a project folder, plus the reading and
// upgrading of each project's internals/project.json.
//
// The operations are coroutines on the editor thread: file work runs through the project
// runtime's file worker, every change of projects.json runs under the folder lock keyed by its
// path (so overlapping changes never lose one another), and project.json changes commit through
// the open document's gate or the project folder's lock. A delete holds the registry lock, then
// the folder lock; no path takes them in the other order.
//
// Entries and records are kept as JSON so keys this version does not know survive a rewrite.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/errors.h"
#include "lib/fs_like.h"
#include "lib/json.h"
#include "lib/runtime.h"
#include "project/coordinator.h"

namespace rk {

// A refusal of a registry operation (a folder that cannot take a project, a missing capability
// of the file access). Expected: shown to the user as it is.
class ProjectRegistryError : public TavroError {
 public:
  explicit ProjectRegistryError(const std::string& message)
      : TavroError("project_registry", message, true) {}
};

inline constexpr int CURRENT_PROJECT_SCHEMA = 1;

// A project written by a newer schema than this build reads. Expected: the user is told to
// update the application.
class ProjectSchemaError : public TavroError {
 public:
  explicit ProjectSchemaError(const std::string& message)
      : TavroError("project_schema", message, true) {}
};

// The schemaVersion of a project record when it is newer than this build reads, compared as
// written (a version too large for an int is still newer); nothing otherwise.
std::optional<Json> newerSchemaOf(const Json& record);
// What the user is told about a project of that schema version.
std::string newerSchemaMessage(const Json& version);
// Throws ProjectSchemaError with that sentence for a record a newer version wrote: every writer
// of project.json asks this first, so no door rewrites (and so downgrades) such a record.
void refuseNewerSchema(const Json& record);

struct ProjectCanvas {
  double width = 1080;
  double height = 1920;
  double fps = 30;
};

// The one reader of a project's internals/project.json, for every door (open, duplicate, rename,
// the project tools): the record; {} for a missing file (nothing written); for text that does
// not parse or JSON that is not an object, the bytes are kept aside as project.json.corrupt-<ms>
// and a fresh record {id, schemaVersion, activeTimeline} is written and answered, so the project
// opens afterwards. Throws FsError for a file that exists but cannot be read.
Json readProjectRecord(FsLike& fs, const std::string& dir, const std::string& id);

// Draws a new project id from a project's name (makeProjectId by default).
using ProjectIdMaker = std::function<std::string(std::string_view name)>;

class ProjectRegistry {
 public:
  ProjectRegistry(std::string projectsDir, std::string registryFile, std::shared_ptr<FsLike> fs);
  // Replaces how ids are drawn (tests make collisions with it).
  void setIdMaker(ProjectIdMaker maker) { makeId_ = std::move(maker); }

  // A registry assuming the default layout: the projects folder is the project's parent, and
  // projects.json lies in the parent of that.
  static ProjectRegistry fromProjectDir(const std::string& projectDir, std::shared_ptr<FsLike> fs);
  // The registry over the data root (projectsRoot, registryPath) wherever the project lives.
  static ProjectRegistry forProjectDir(const std::string& projectDir, std::shared_ptr<FsLike> fs);

  const std::string& projectsDir() const { return projectsDir_; }
  const std::string& registryFile() const { return registryFile_; }
  const std::shared_ptr<FsLike>& fs() const { return fs_; }
  // The folder that holds projects.json (and .trash).
  std::string dataRoot() const;

  // The default folder of an id; "unsafe project id: <id>" for an unsafe one.
  std::string projectDir(const std::string& id) const;
  // The folder of the entry that stands for the id (projectEntryOf, store/data_root.h): its
  // absolute path (no trailing slash) when it has one, else the default folder. Throws
  // ProjectEntriesAmbiguousError for two entries whose folders both hold the project.
  std::string dirIn(const Json& registry, const std::string& id) const;
  // dirIn on a freshly read registry; binds a folder moved by Save As to its id.
  Task<std::string> dirFor(std::string id) const;

  // Blocking forms, for work that already runs on a worker (or under the registry lock). A
  // projects.json that cannot be read as it is is kept aside, and the projects it lost are listed
  // again: those its kept bytes name where they live now, then those in the projects folder.
  // Entries sharing an id are folded as they are read (foldProjectEntries, store/data_root.h), so
  // the list, and the next write of it, has no entry standing on a folder not its project's.
  Json readSync() const;
  void writeSync(const Json& registry) const;

  // The normalised registry: version, activeProjectId (text or null), projects (list).
  Task<Json> read() const;
  Task<void> write(Json registry) const;
  // Read, change, write under the registry lock; answers the registry after the change.
  using RegistryChange = std::function<void(Json& registry)>;
  Task<Json> updateRegistry(RegistryChange change) const;
  // Adds or replaces the entry with the same id.
  Task<void> registerEntry(Json entry, bool makeActive) const;
  // Marks the project active and stamps its lastOpenedAt now.
  Task<void> setActive(std::string id) const;

  // {migrated [{from, to}], dropped [ids], failed [ids]}
  Task<Json> migrateUnsafeIds() const;
  // {repaired [{id, to}]}
  Task<Json> repairLegacyRootPaths() const;
  // Entries whose folder exists, most recently opened first. An entry whose folder cannot be
  // tested counts as not live rather than hiding every other project.
  Task<std::vector<Json>> listLive() const;

  Task<Json> readProject(std::string id) const;
  // Nothing for a folder marked deleted, so a late write cannot recreate a deleted project.
  Task<void> writeProject(std::string id, Json record) const;
  using ProjectChange = std::function<void(Json& record)>;
  // One serialised read-change-write of project.json, labelled "project.settings".
  Task<Json> updateProject(std::string id, ProjectChange change,
                           project::MutationOptions options = {}) const;
  // {ok true, data} or {ok false, tooNew, current}; an older file is upgraded and written back.
  Task<Json> openProjectData(std::string id) const;

  // {id, dir}. Never writes into an existing folder of another project: an id whose default
  // folder exists, or that the registry lists, is drawn again. Registering is the caller's step.
  Task<Json> createProject(std::string name, ProjectCanvas canvas, std::string modelId = "",
                           std::optional<std::string> folder = std::nullopt) const;
  // {id, name, path}; the copy is registered and made active.
  Task<Json> duplicateProject(std::string sourceId, std::string name) const;
  // {id, path}; the entry now points at the destination and the project is active.
  Task<Json> saveProjectAs(std::string id, std::string destination) const;
  // The refusals of saveProjectAs, checked without copying anything: false when the destination
  // is the project's own folder (nothing to copy), true when a copy may go there.
  Task<bool> checkSaveAsDestination(std::string id, std::string destination) const;
  // {id, deleted, trashFailed?, error?, active_project_id}. Only a folder holding
  // internals/project.json is moved to the trash or removed; any other folder is left alone and
  // only the entry goes. With `path`, the entry is the one of this id whose recorded path is that
  // text (the row the user pointed at; no such entry: nothing happens); without, the entry that
  // stands for the id. Only that entry is removed.
  Task<Json> deleteProject(std::string id, bool permanent = false,
                           std::optional<std::string> path = std::nullopt) const;

  // The project runtime's clock (the wall clock without one), as milliseconds and as the
  // ISO text the registry records.
  std::int64_t nowMs() const;
  std::string nowIso() const;

  // The folder an entry names, lexically (projectEntryPath, store/data_root.h); "" for an entry
  // no folder can be trusted by. Reads nothing: the doors that act on it check it first.
  std::string entryFolder(const Json& entry) const;

 private:
  // Entries for the project folders the kept-aside copies of projects.json name (newest copy
  // first), then those directly in the projects folder sorted by id; one per id. Blocking.
  Json rescanProjects() const;
  // Refuses a destination inside a registered project, or one that holds a registered project.
  void checkNotNested(const std::string& destination, const std::string* source) const;
  // A new id whose default folder does not exist and that no entry holds. Blocking.
  std::string freshProjectId(const std::string& name) const;
  // Copies the project folder without internals/cache, then lays an open project's unsaved
  // timeline over the copy.
  Task<void> copyProject(std::string source, std::string destination) const;
  // Refuses a destination that is not absolute, already holds a project, is not empty, lies
  // inside the source, or where no folder can be written (under a file, a place this user may
  // not write); a destination the file system cannot even look at is refused by name, never by
  // its machine path.
  void checkDestination(const std::string& destination, const std::string* source) const;
  void checkPlace(const std::string& destination, const std::string* source) const;
  // Makes and removes a probe folder where the destination is, or in its nearest folder that
  // exists.
  void checkWritable(const std::string& destination) const;

  std::string projectsDir_;
  std::string registryFile_;
  std::shared_ptr<FsLike> fs_;
  ProjectIdMaker makeId_;
};

// The registry's ordering: lastOpenedAt descending as text, entries without it last, ties in
// list order.
void sortByLastOpened(std::vector<Json>& entries);

// A canvas value as stored: whole numbers stay integers (30, not 30.0).
Json canvasNumber(double value);

}  // namespace rk

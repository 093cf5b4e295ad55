#include "tools/registry/registry.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>
#include <optional>
#include <set>

#include "brand/brand.h"
#include "edit/aggregate.h"
#include "jobs/ledger.h"
#include "lib/atomic_write.h"
#include "lib/base36.h"
#include "lib/json_file.h"
#include "project/coordinator.h"
#include "project/folder_work.h"
#include "project/open_documents.h"
#include "project/runtime.h"
#include "store/data_root.h"
#include "store/paths.h"
#include "store/session.h"
#include "store/store.h"
#include "timeline/document_json.h"
#include "tools/registry/project_ids.h"

namespace rk {

namespace {

using project::projectRuntime;

bool isSlash(char c) {
  return c == '/' || c == '\\';
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return fold(x) == fold(y); });
}

// The project folder's name when the path is "<...>/<legacy data folder>/projects/<name>", with
// either slash, an optional trailing one and any letter case; read from the end in one pass, since
// the registry file may hold any text.
std::optional<std::string> legacyProjectFolder(std::string_view path) {
  if (!path.empty() && isSlash(path.back())) path.remove_suffix(1);
  std::size_t cut = path.size();
  while (cut > 0 && !isSlash(path[cut - 1])) --cut;
  if (cut == 0 || cut == path.size()) return std::nullopt;
  const std::string_view folder = path.substr(cut);
  path = path.substr(0, cut - 1);
  constexpr std::string_view kProjectsSegment = "projects";
  if (path.size() <= kProjectsSegment.size() ||
      !equalsIgnoringAsciiCase(path.substr(path.size() - kProjectsSegment.size()),
                               kProjectsSegment) ||
      !isSlash(path[path.size() - kProjectsSegment.size() - 1]))
    return std::nullopt;
  path = path.substr(0, path.size() - kProjectsSegment.size() - 1);
  for (std::string_view name : IDENTITY.legacyDataFolders) {
    if (name.empty() || path.size() <= name.size()) continue;
    if (equalsIgnoringAsciiCase(path.substr(path.size() - name.size()), name) &&
        isSlash(path[path.size() - name.size() - 1]))
      return std::string(folder);
  }
  return std::nullopt;
}

constexpr const char* kChooseFolder = "choose a folder for the project";

std::string projectJsonPath(const std::string& dir) {
  return joinPath({dir, INTERNAL_DIR, "project.json"});
}

std::string alreadyAProject(const std::string& folder) {
  return "there is already a project in \"" + baseName(folder) + "\"";
}

bool isInside(const std::string& inner, const std::string& outer) {
  const std::string a = folderKey(inner);
  const std::string b = folderKey(outer);
  return a == b || (a.size() > b.size() && a.compare(0, b.size(), b) == 0 &&
                    (b == "/" || a[b.size()] == '/'));
}

// Where a path leads once every link on its way is followed, dangling ones included: the part that
// exists is resolved component by component (a link's target taking its place), and the rest is
// added as written. `dangling` is set when a link on the way leads nowhere. The path itself when
// it cannot be resolved (a loop of links).
std::string resolvedPath(const std::string& path, bool* dangling = nullptr) {
  namespace fsys = std::filesystem;
  const fsys::path given(path);
  if (!given.is_absolute()) return path;
  std::deque<fsys::path> rest;
  for (const auto& part : given.relative_path()) rest.push_back(part);
  fsys::path at = given.root_path();
  bool exists = true;
  int links = 0;
  while (!rest.empty()) {
    const fsys::path part = rest.front();
    rest.pop_front();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      at = at.parent_path();
      continue;
    }
    const fsys::path next = at / part;
    if (!exists) {
      at = next;
      continue;
    }
    std::error_code ec;
    const auto status = fsys::symlink_status(next, ec);
    if (ec || !fsys::exists(status)) {
      exists = false;
      at = next;
      continue;
    }
    if (!fsys::is_symlink(status)) {
      at = next;
      continue;
    }
    if (++links > 40) return path;
    const fsys::path target = fsys::read_symlink(next, ec);
    if (ec) return path;
    if (dangling && !fsys::exists(next, ec)) *dangling = true;
    std::vector<fsys::path> parts;
    for (const auto& p : target.relative_path()) parts.push_back(p);
    rest.insert(rest.begin(), parts.begin(), parts.end());
    if (target.is_absolute()) at = target.root_path();
  }
  return normalizeSlashes(at.generic_string(), true);
}

// Inside, or the same, as written or once links are resolved: a folder reached through a link
// into the project is inside it.
bool isInsideFolder(const std::string& inner, const std::string& outer) {
  return isInside(inner, outer) || isInside(resolvedPath(inner), resolvedPath(outer));
}

Json normalizeRegistry(Json raw) {
  Json out = Json::object();
  if (!raw.is_object()) raw = Json::object();
  // Keys of a newer writer survive; the three known ones are put right.
  for (auto it = raw.begin(); it != raw.end(); ++it) out[it.key()] = it.value();
  if (!out.contains("version") || !out["version"].is_number_integer()) out["version"] = 1;
  if (!out.contains("activeProjectId") ||
      !(out["activeProjectId"].is_string() || out["activeProjectId"].is_null())) {
    out["activeProjectId"] = nullptr;
  }
  Json projects = Json::array();
  if (out.contains("projects") && out["projects"].is_array()) {
    for (const auto& e : out["projects"]) {
      if (e.is_object() && e.contains("id") && e["id"].is_string()) projects.push_back(e);
    }
  }
  out["projects"] = std::move(projects);
  return out;
}

// The registry's shape: a record whose projects are a list. Entries without a text id, and a
// version or active id of the wrong type, are dropped or reset by normalizeRegistry once their
// bytes are kept.
DocumentFit registryShape(Json& raw) {
  if (!raw.is_object()) return DocumentFit::Unusable;
  if (raw.contains("projects") && !raw["projects"].is_array()) return DocumentFit::Unusable;
  bool whole = (!raw.contains("version") || raw["version"].is_number_integer()) &&
               (!raw.contains("activeProjectId") || raw["activeProjectId"].is_string() ||
                raw["activeProjectId"].is_null());
  if (raw.contains("projects")) {
    for (const auto& e : raw["projects"]) {
      whole = whole && e.is_object() && e.contains("id") && e["id"].is_string();
    }
  }
  return whole ? DocumentFit::Whole : DocumentFit::Repaired;
}

// A folder a project may be written into: missing, or empty.
bool folderIsEmptyOrMissing(FsLike& fs, const std::string& folder) {
  if (!fs.exists(folder)) return true;
  if (!fs.supports(FsOp::ReadDir)) return false;
  return fs.readDir(folder).empty();
}

// Recursive copy that leaves out the paths in `skip` (the source's derived-file cache and its lock
// file: a copy is nobody's open project yet). A symbolic link is copied as a link and never
// followed: a link to a folder outside would copy the user's files, and one to an ancestor would
// recurse without end. Without a way to copy links, it is left out. The temporary sibling of an
// atomic write (an autosave in flight) is left out too, and so is any file that a writer renamed
// or removed between the listing and its copy: the copy holds the folder's files as they settle.
void copyTree(FsLike& fs, const std::string& from, const std::string& to,
              const std::vector<std::string>& skip) {
  // The source is read before anything is made, so a source that is gone leaves nothing behind.
  const std::vector<DirEntry> entries = fs.readDir(from);
  fs.mkdir(to);
  for (const auto& entry : entries) {
    const std::string src = joinPath({from, entry.name});
    const std::string dst = joinPath({to, entry.name});
    if (std::find(skip.begin(), skip.end(), folderKey(src)) != skip.end()) continue;
    if (isTempSiblingName(entry.name)) continue;
    if (entry.isSymlink) {
      if (fs.supports(FsOp::CopySymlink)) fs.copySymlink(src, dst);
      continue;
    }
    if (entry.isDirectory) {
      copyTree(fs, src, dst, skip);
      continue;
    }
    try {
      fs.copyFile(src, dst);
    } catch (const std::exception&) {
      // Only that one file went: a folder that went with it is no copy to finish.
      bool vanished = false;
      try {
        vanished = !fs.exists(src) && fs.exists(from);
      } catch (const std::exception&) {
      }
      if (!vanished) throw;
    }
  }
}

// The internals folder of an existing project. A project folder that is gone (a drive
// unmounted, the folder moved away) is never re-created by a settings write: the write fails
// with the folder-gone sentence.
void ensureInternals(FsLike& fs, const std::string& dir) {
  if (!fs.exists(dir)) throw ProjectFolderGoneError(dir);
  fs.mkdir(joinPath({dir, INTERNAL_DIR}));
}

// The atomic write of an existing project's project.json.
void writeRecord(FsLike& fs, const std::string& dir, const Json& record) {
  ensureInternals(fs, dir);
  atomicWriteText(fs, projectJsonPath(dir), record.dump(2));
}

// A failure of the file layer as a sentence without the machine path it may carry.
std::string reasonOf(const std::exception& e) {
  if (const auto* fsError = dynamic_cast<const FsError*>(&e); fsError && fsError->osError()) {
    return std::generic_category().message(fsError->osError());
  }
  if (const auto* tavro = dynamic_cast<const TavroError*>(&e); tavro && tavro->expected()) {
    return tavro->what();
  }
  return "the file system refused it";
}

}  // namespace

std::optional<Json> newerSchemaOf(const Json& record) {
  if (!record.is_object() || !record.contains("schemaVersion")) return std::nullopt;
  const Json& version = record["schemaVersion"];
  if (!version.is_number()) return std::nullopt;
  // Compared as written: a version too large for an int is still newer, never narrowed to 0.
  const bool newer =
      version.is_number_unsigned()  ? version.get<std::uint64_t>() > CURRENT_PROJECT_SCHEMA
      : version.is_number_integer() ? version.get<std::int64_t>() > CURRENT_PROJECT_SCHEMA
                                    : version.get<double>() > CURRENT_PROJECT_SCHEMA;
  if (!newer) return std::nullopt;
  return version;
}

std::string newerSchemaMessage(const Json& version) {
  const std::string app(BRAND.displayName);
  return "This project was created by a newer version of " + app + " (project schema v" +
         version.dump() + ", this app supports v" + std::to_string(CURRENT_PROJECT_SCHEMA) +
         "). Update " + app + " to open it.";
}

void refuseNewerSchema(const Json& record) {
  if (const auto newer = newerSchemaOf(record))
    throw ProjectSchemaError(newerSchemaMessage(*newer));
}

Json readProjectRecord(FsLike& fs, const std::string& dir, const std::string& id) {
  const std::string path = projectJsonPath(dir);
  // Members that writers replace when they are of the wrong type (a name, the settings, the
  // canvas) have their bytes kept first; they are read as they are.
  auto shape = [](Json& record) {
    if (!record.is_object()) return DocumentFit::Unusable;
    const bool oddName = record.contains("name") && !record["name"].is_string();
    const bool oddSettings =
        record.contains("settings") &&
        (!record["settings"].is_object() ||
         (record["settings"].contains("canvas") && !record["settings"]["canvas"].is_object()));
    return oddName || oddSettings ? DocumentFit::Repaired : DocumentFit::Whole;
  };
  // Text that does not parse, or JSON that is not a record: its bytes are kept aside and a fresh
  // record takes its place, so the project still opens (its name falls back to the id until it
  // is renamed).
  const Json fresh = Json{
      {"id", id}, {"schemaVersion", CURRENT_PROJECT_SCHEMA}, {"activeTimeline", "timeline.json"}};
  // A folder marked deleted is only read: its bytes stay where they are.
  if (isProjectDirDead(dir)) {
    const std::optional<std::string> text = readOwnedText(fs, path);
    if (!text) return Json::object();
    Json record = Json::parse(*text, nullptr, false);
    return record.is_object() ? record : fresh;
  }
  const DocumentRead read = readDocument(fs, path, Json(), shape);
  if (read.value.is_object()) return read.value;
  if (!read.odd) return Json::object();
  if (read.keptAside) {
    try {
      writeRecord(fs, dir, fresh);
    } catch (const std::exception&) {
    }
  }
  return fresh;
}

namespace {

// Blocking work on the file worker, as a coroutine of its own so the work is copied into its frame.
template <class Fn>
Task<std::invoke_result_t<Fn>> runFileWork(Fn fn) {
  co_return co_await projectRuntime().files.run(std::move(fn));
}

// Blocking work inside one project's folder, within that folder's share of the workers: a
// folder whose reads hang holds some workers, never all of them.
template <class Fn>
Task<std::invoke_result_t<Fn>> folderFileWork(std::string folder, Fn fn) {
  co_return co_await project::onFilesIn(std::move(folder), std::move(fn));
}

Task<project::Unit> nothingToDo() {
  co_return project::Unit{};
}

// Blocking work under the folder lock of key.
template <class Fn>
Task<std::invoke_result_t<Fn>> lockedFileWork(std::string key, Fn fn) {
  using R = std::invoke_result_t<Fn>;
  std::function<Task<R>()> op = [key, fn]() { return folderFileWork(key, fn); };
  auto future = project::withProjectLock<R>(key, std::move(op));
  co_return co_await future.wait();
}

}  // namespace

Json canvasNumber(double value) {
  const auto whole = static_cast<std::int64_t>(value);
  return static_cast<double>(whole) == value ? Json(whole) : Json(value);
}

void sortByLastOpened(std::vector<Json>& entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const Json& a, const Json& b) {
    const std::string ta = textOf(a, "lastOpenedAt");
    const std::string tb = textOf(b, "lastOpenedAt");
    if (ta.empty() != tb.empty()) return !ta.empty();
    return ta > tb;
  });
}

ProjectRegistry::ProjectRegistry(std::string projectsDir, std::string registryFile,
                                 std::shared_ptr<FsLike> fs)
    : projectsDir_(normalizeSlashes(projectsDir, true)),
      registryFile_(normalizeSlashes(registryFile, true)),
      fs_(std::move(fs)),
      makeId_([](std::string_view name) { return makeProjectId(name); }) {}

ProjectRegistry ProjectRegistry::fromProjectDir(const std::string& projectDir,
                                                std::shared_ptr<FsLike> fs) {
  const std::string projects = parentPath(normalizeSlashes(projectDir, true));
  return ProjectRegistry(projects, joinPath({parentPath(projects), "projects.json"}),
                         std::move(fs));
}

ProjectRegistry ProjectRegistry::forProjectDir(const std::string& projectDir,
                                               std::shared_ptr<FsLike> fs) {
  try {
    return ProjectRegistry(projectsRoot(), registryPath(), std::move(fs));
  } catch (const DataRootError&) {
    return fromProjectDir(projectDir, std::move(fs));
  }
}

std::string ProjectRegistry::dataRoot() const {
  return parentPath(registryFile_);
}

std::string ProjectRegistry::projectDir(const std::string& id) const {
  if (!isSafeProjectId(id)) throw UnsafeProjectIdError(id);
  return joinPath({projectsDir_, id});
}

std::string ProjectRegistry::dirIn(const Json& registry, const std::string& id) const {
  const std::string fallback = projectDir(id);
  if (registry.is_object() && registry.contains("projects") && registry["projects"].is_array()) {
    if (const Json* entry = projectEntryOf(*fs_, registry["projects"], id, fallback)) {
      return projectEntryPath(*entry, fallback);
    }
  }
  return fallback;
}

Task<std::string> ProjectRegistry::dirFor(std::string id) const {
  projectDir(id);  // refuses an unsafe id before anything is read
  const Json registry = co_await read();
  const std::string dir = dirIn(registry, id);
  // Only the folder that is this project: an entry naming another project's folder (or any
  // other folder) would have every door act on it.
  auto check = [fs = fs_, dir, fallback = projectDir(id), id] {
    checkProjectFolder(*fs, dir, fallback, id);
  };
  co_await folderFileWork(dir, std::move(check));
  // A folder not named after its project is bound to the id, so the document of that folder is
  // found again by folder (Save As keeps editing under the same id).
  if (folderKey(dir) != folderKey(projectDir(id))) {
    bindProjectFolder(dir, id);
  }
  co_return dir;
}

std::string ProjectRegistry::entryFolder(const Json& entry) const {
  const std::string id = textOf(entry, "id");
  const std::string fallback = isSafeProjectId(id) ? joinPath({projectsDir_, id}) : std::string();
  try {
    return projectEntryPath(entry, fallback);
  } catch (const ProjectFolderRefusedError&) {
    return std::string();
  }
}

std::int64_t ProjectRegistry::nowMs() const {
  if (auto* clock = projectRuntime().clock) return clock->nowMs();
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string ProjectRegistry::nowIso() const {
  return isoTimeFromMs(nowMs());
}

// --- the registry file ---

Json ProjectRegistry::readSync() const {
  const DocumentRead read = readDocument(*fs_, registryFile_, Json::object(), registryShape);
  Json registry = normalizeRegistry(read.value);
  registry["projects"] =
      foldProjectEntries(*fs_, registry["projects"], [this](const std::string& id) {
        return isSafeProjectId(id) ? joinPath({projectsDir_, id}) : std::string();
      });
  if (read.odd) {
    // What could not be read may have listed any project: the ones found again join those that
    // were kept, so none vanishes from the picker with it.
    std::set<std::string> listed;
    for (const auto& e : registry["projects"]) listed.insert(textOf(e, "id"));
    bool added = false;
    for (auto& e : rescanProjects()) {
      if (!listed.insert(textOf(e, "id")).second) continue;
      registry["projects"].push_back(std::move(e));
      added = true;
    }
    if (read.keptAside && added) {
      try {
        writeSync(registry);
      } catch (const std::exception&) {
      }
    }
  }
  return registry;
}

namespace {

// Every absolute path written as a JSON text in `text`, which need not parse as a whole (a list
// cut off mid-way still names the folders before the cut).
std::vector<std::string> absolutePathsIn(const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t open = text.find('"'); open != std::string::npos;) {
    std::size_t close = open + 1;
    while (close < text.size() && text[close] != '"') close += text[close] == '\\' ? 2 : 1;
    if (close >= text.size()) break;
    const Json value = Json::parse(text.substr(open, close - open + 1), nullptr, false);
    if (value.is_string() && isAbsolutePath(value.get<std::string>())) {
      out.push_back(normalizeSlashes(value.get<std::string>(), true));
    }
    open = text.find('"', close + 1);
  }
  return out;
}

// The milliseconds a kept-aside copy's name ends with; 0 when it ends otherwise.
std::int64_t keptAt(const std::string& name) {
  const std::string digits = name.substr(name.find_last_of('-') + 1);
  if (digits.empty() || digits.size() > 18 ||
      digits.find_first_not_of("0123456789") != std::string::npos) {
    return 0;
  }
  return std::stoll(digits);
}

}  // namespace

Json ProjectRegistry::rescanProjects() const {
  Json found = Json::array();
  std::set<std::string> ids;
  auto& fs = *fs_;
  // The project in a folder: in the projects folder it goes by the folder's name, elsewhere by
  // the id its settings give.
  auto add = [&](const std::string& dir, bool inProjectsFolder) {
    try {
      if (!fs.exists(projectJsonPath(dir))) return;
      const Json record = Json::parse(fs.readTextFile(projectJsonPath(dir)), nullptr, false);
      const std::string id = inProjectsFolder ? baseName(dir) : textOf(record, "id");
      if (!isSafeProjectId(id) || !ids.insert(id).second) return;
      const std::string name = textOf(record, "name");
      found.push_back(Json{{"id", id}, {"name", name.empty() ? id : name}, {"path", dir}});
    } catch (const std::exception&) {
    }
  };
  if (!fs.supports(FsOp::ReadDir)) return found;
  // The kept bytes first: they name where a project saved elsewhere lives now, while its old
  // folder in the projects folder still holds it as it was before.
  std::vector<DirEntry> kept;
  try {
    kept = fs.readDir(dataRoot());
  } catch (const std::exception&) {
  }
  const std::string prefix = baseName(registryFile_) + ".corrupt-";
  std::erase_if(kept,
                [&](const DirEntry& e) { return e.isDirectory || e.name.rfind(prefix, 0) != 0; });
  std::sort(kept.begin(), kept.end(),
            [](const DirEntry& a, const DirEntry& b) { return keptAt(a.name) > keptAt(b.name); });
  for (const auto& copy : kept) {
    std::string text;
    try {
      text = fs.readTextFile(joinPath({dataRoot(), copy.name}));
    } catch (const std::exception&) {
      continue;
    }
    for (const auto& dir : absolutePathsIn(text)) add(dir, false);
  }
  std::vector<DirEntry> entries;
  try {
    if (fs.exists(projectsDir_)) entries = fs.readDir(projectsDir_);
  } catch (const std::exception&) {
  }
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  for (const auto& entry : entries) {
    if (!entry.isDirectory || entry.isSymlink || !isSafeProjectId(entry.name)) continue;
    add(joinPath({projectsDir_, entry.name}), true);
  }
  return found;
}

void ProjectRegistry::writeSync(const Json& registry) const {
  fs_->mkdir(dataRoot());
  atomicWriteText(*fs_, registryFile_, registry.dump(2));
}

Task<Json> ProjectRegistry::read() const {
  auto self = *this;
  auto work = [self] { return self.readSync(); };
  auto fileWork1 = std::move(work);
  co_return co_await runFileWork(std::move(fileWork1));
}

Task<void> ProjectRegistry::write(Json registry) const {
  auto self = *this;
  auto work = [self, registry] { self.writeSync(registry); };
  auto fileWork2 = std::move(work);
  co_await runFileWork(std::move(fileWork2));
}

Task<Json> ProjectRegistry::updateRegistry(RegistryChange change) const {
  auto self = *this;
  auto work = [self, change] {
    Json registry = self.readSync();
    change(registry);
    registry = normalizeRegistry(std::move(registry));
    self.writeSync(registry);
    return registry;
  };
  co_return co_await lockedFileWork(registryFile_, std::move(work));
}

Task<void> ProjectRegistry::registerEntry(Json entry, bool makeActive) const {
  const std::string id = textOf(entry, "id");
  RegistryChange change1 = [entry, id, makeActive](Json& registry) {
    auto& list = registry["projects"];
    Json kept = Json::array();
    for (auto& e : list) {
      if (textOf(e, "id") != id) kept.push_back(std::move(e));
    }
    kept.push_back(entry);
    list = std::move(kept);
    if (makeActive) registry["activeProjectId"] = id;
  };
  co_await updateRegistry(std::move(change1));
}

Task<void> ProjectRegistry::setActive(std::string id) const {
  const std::string now = nowIso();
  RegistryChange change2 = [id, now](Json& registry) {
    registry["activeProjectId"] = id;
    for (auto& e : registry["projects"]) {
      if (textOf(e, "id") == id) e["lastOpenedAt"] = now;
    }
  };
  co_await updateRegistry(std::move(change2));
}

// --- repairs and listing ---

Task<Json> ProjectRegistry::repairLegacyRootPaths() const {
  auto self = *this;
  auto work = [self] {
    Json repaired = Json::array();
    Json registry = self.readSync();
    auto& fs = *self.fs_;
    for (auto& e : registry["projects"]) {
      const std::string path = textOf(e, "path");
      const std::optional<std::string> folder = legacyProjectFolder(path);
      if (!folder) continue;
      const std::string candidate = joinPath({self.projectsDir_, *folder});
      bool recordedExists = true;
      bool candidateExists = false;
      try {
        recordedExists = fs.exists(normalizeSlashes(path, true));
      } catch (const std::exception&) {
      }
      try {
        candidateExists = fs.exists(candidate);
      } catch (const std::exception&) {
      }
      if (recordedExists || !candidateExists) continue;
      e["path"] = candidate;
      repaired.push_back(Json{{"id", textOf(e, "id")}, {"to", candidate}});
    }
    if (!repaired.empty()) self.writeSync(registry);
    return Json{{"repaired", repaired}};
  };
  co_return co_await lockedFileWork(registryFile_, std::move(work));
}

// An entry the active mark may move to: a safe id whose folder exists and is that project's own
// (projectEntryFolder's rule), so every door acting on the active project can reach it.
static bool ownsLiveFolder(const ProjectRegistry& self, const Json& entry) {
  const std::string id = textOf(entry, "id");
  if (!isSafeProjectId(id)) return false;
  const std::string folder = self.entryFolder(entry);
  if (folder.empty()) return false;
  try {
    if (!self.fs()->exists(folder)) return false;
    checkProjectFolder(*self.fs(), folder, self.projectDir(id), id);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

Task<Json> ProjectRegistry::migrateUnsafeIds() const {
  auto self = *this;
  auto work = [self] {
    auto& fs = *self.fs_;
    Json registry = self.readSync();
    Json migrated = Json::array(), dropped = Json::array(), failed = Json::array();
    const Json& active = registry["activeProjectId"];

    auto liveFolder = [&](const Json& e) { return ownsLiveFolder(self, e); };
    auto safeLive = [&](const std::string& id, const Json& list) {
      for (const auto& e : list) {
        if (textOf(e, "id") == id && isSafeProjectId(id)) {
          try {
            return liveFolder(e);
          } catch (const std::exception&) {
            return false;
          }
        }
      }
      return false;
    };

    bool allSafe = true;
    for (const auto& e : registry["projects"]) {
      if (!isSafeProjectId(textOf(e, "id"))) allSafe = false;
    }
    if (allSafe &&
        (active.is_null() || safeLive(active.get<std::string>(), registry["projects"]))) {
      return Json{{"migrated", migrated}, {"dropped", dropped}, {"failed", failed}};
    }

    std::set<std::string> taken;
    for (const auto& e : registry["projects"]) {
      const std::string id = textOf(e, "id");
      if (isSafeProjectId(id)) taken.insert(id);
    }
    Json kept = Json::array();
    std::string activeId = active.is_string() ? active.get<std::string>() : std::string();
    for (auto e : registry["projects"]) {
      const std::string id = textOf(e, "id");
      if (isSafeProjectId(id)) {
        kept.push_back(std::move(e));
        continue;
      }
      try {
        const std::string path = normalizeSlashes(textOf(e, "path"), true);
        const std::string segment = baseName(path);
        const bool rekey = !path.empty() && isSafeProjectId(segment) && !taken.count(segment) &&
                           path == joinPath({self.projectsDir_, segment}) && fs.exists(path);
        if (rekey) {
          e["id"] = segment;
          e["path"] = path;
          taken.insert(segment);
          if (activeId == id) activeId = segment;
          migrated.push_back(Json{{"from", id}, {"to", segment}});
          kept.push_back(std::move(e));
        } else {
          dropped.push_back(id);
        }
      } catch (const std::exception&) {
        failed.push_back(id);
        kept.push_back(std::move(e));
      }
    }
    registry["projects"] = kept;
    if (!activeId.empty() && safeLive(activeId, kept)) {
      registry["activeProjectId"] = activeId;
    } else if (!active.is_null() || !activeId.empty()) {
      std::vector<Json> candidates;
      for (const auto& e : kept) {
        if (!isSafeProjectId(textOf(e, "id"))) continue;
        try {
          if (liveFolder(e)) candidates.push_back(e);
        } catch (const std::exception&) {
        }
      }
      sortByLastOpened(candidates);
      registry["activeProjectId"] =
          candidates.empty() ? Json(nullptr) : Json(textOf(candidates.front(), "id"));
    }
    self.writeSync(registry);
    return Json{{"migrated", migrated}, {"dropped", dropped}, {"failed", failed}};
  };
  co_return co_await lockedFileWork(registryFile_, std::move(work));
}

Task<std::vector<Json>> ProjectRegistry::listLive() const {
  auto self = *this;
  auto fileWork3 = [self] {
    const Json registry = self.readSync();
    std::vector<Json> live;
    for (const auto& e : registry["projects"]) {
      const std::string folder = self.entryFolder(e);
      if (folder.empty()) continue;
      try {
        if (self.fs_->exists(folder)) live.push_back(e);
      } catch (const std::exception&) {
        // One folder that cannot be tested (an unmounted drive, a refused path) is left out;
        // the rest of the list still shows.
      }
    }
    sortByLastOpened(live);
    return live;
  };
  co_return co_await runFileWork(std::move(fileWork3));
}

// --- project.json ---

Task<Json> ProjectRegistry::readProject(std::string id) const {
  const std::string dir = co_await dirFor(id);
  auto fs = fs_;
  auto fileWork4 = [fs, dir, id] { return readProjectRecord(*fs, dir, id); };
  co_return co_await folderFileWork(dir, std::move(fileWork4));
}

Task<void> ProjectRegistry::writeProject(std::string id, Json record) const {
  const std::string dir = co_await dirFor(id);
  auto fs = fs_;
  auto fileWork5 = [fs, dir, id, record] {
    if (isProjectDirDead(dir)) return;
    refuseNewerSchema(readProjectRecord(*fs, dir, id));
    writeRecord(*fs, dir, record);
  };
  co_await folderFileWork(dir, std::move(fileWork5));
}

Task<Json> ProjectRegistry::updateProject(std::string id, ProjectChange change,
                                          project::MutationOptions options) const {
  const std::string dir = co_await dirFor(id);
  auto fs = fs_;
  project::CommitFn<Json> commit =
      [fs, dir, id, change](project::DocumentPtr, project::MutationContext* ctx) -> Task<Json> {
    auto fileWork6 = [fs, dir, id] {
      if (!fs->exists(dir)) throw ProjectFolderGoneError(dir);
      Json record = readProjectRecord(*fs, dir, id);
      refuseNewerSchema(record);
      return record;
    };
    Json record = co_await folderFileWork(dir, std::move(fileWork6));
    change(record);
    if (ctx) ctx->assertCanCommit();
    auto fileWork7 = [fs, dir, record] {
      if (isProjectDirDead(dir)) return;
      writeRecord(*fs, dir, record);
    };
    co_await folderFileWork(dir, std::move(fileWork7));
    if (ctx) ctx->markCommitted();
    co_return record;
  };
  co_return co_await project::runProjectMutation<Json>(dir, "project.settings", commit, options)
      .wait();
}

Task<Json> ProjectRegistry::openProjectData(std::string id) const {
  const std::string projectDir = co_await dirFor(id);
  auto readOrRenew = [fs = fs_, dir = projectDir, id] { return readProjectRecord(*fs, dir, id); };
  Json data = co_await lockedFileWork(projectDir, std::move(readOrRenew));
  if (const auto newer = newerSchemaOf(data)) {
    co_return Json{{"ok", false}, {"tooNew", *newer}, {"current", CURRENT_PROJECT_SCHEMA}};
  }
  bool older = false;
  if (data.is_object() && data.contains("schemaVersion") && data["schemaVersion"].is_number()) {
    const Json& version = data["schemaVersion"];
    older = version.is_number_float() ? version.get<double>() < CURRENT_PROJECT_SCHEMA
                                      : version.get<std::int64_t>() < CURRENT_PROJECT_SCHEMA;
  }
  if (older && !data.empty()) {
    // Upgrade steps run in order from the file's version; none exist yet beyond the stamp.
    const std::string dir = co_await dirFor(id);
    auto fs = fs_;
    auto upgrade = [fs, dir, id] {
      Json record = readProjectRecord(*fs, dir, id);
      refuseNewerSchema(record);  // written anew since the look above
      record["schemaVersion"] = CURRENT_PROJECT_SCHEMA;
      if (!isProjectDirDead(dir)) writeRecord(*fs, dir, record);
      return record;
    };
    data = co_await lockedFileWork(dir, std::move(upgrade));
  }
  co_return Json{{"ok", true}, {"data", data}};
}

// --- folders ---

void ProjectRegistry::checkDestination(const std::string& destination,
                                       const std::string* source) const {
  if (destination.empty() || !isAbsolutePath(destination)) {
    throw ProjectRegistryError(kChooseFolder);
  }
  try {
    checkPlace(destination, source);
  } catch (const ProjectRegistryError&) {
    throw;
  } catch (const std::exception& e) {
    // A link loop, a folder this user may not search: the file system's own words carry the
    // machine path.
    throw ProjectRegistryError("the folder \"" + baseName(destination) + "\" can't be used (" +
                               reasonOf(e) + "); choose another folder for the project");
  }
}

void ProjectRegistry::checkWritable(const std::string& destination) const {
  // A probe that could not be taken away again would be left in the user's folder.
  if (!fs_->supports(FsOp::Remove)) return;
  std::string place = destination;
  while (!fs_->exists(place)) {
    const std::string up = parentPath(place);
    if (up.empty() || up == place) break;
    place = up;
  }
  const std::string probe = joinPath({place, ".reelkite-probe-" + randomBase36(8)});
  try {
    fs_->mkdir(probe);
  } catch (const std::exception& e) {
    throw ProjectRegistryError("the folder \"" + baseName(destination) + "\" can't be made (" +
                               reasonOf(e) + "); choose another folder for the project");
  }
  try {
    fs_->remove(probe);
  } catch (const std::exception&) {
  }
}

void ProjectRegistry::checkPlace(const std::string& destination, const std::string* source) const {
  if (fs_->exists(projectJsonPath(destination))) {
    throw ProjectRegistryError(alreadyAProject(destination));
  }
  if (source && isInsideFolder(destination, *source)) {
    throw ProjectRegistryError(
        "the project can't be copied into its own folder; choose a folder "
        "outside \"" +
        baseName(*source) + "\"");
  }
  checkNotNested(destination, source);
  bool dangling = false;
  resolvedPath(destination, &dangling);
  if (dangling) {
    throw ProjectRegistryError("the folder \"" + baseName(destination) +
                               "\" is reached through a link that leads nowhere; choose another "
                               "folder for the project");
  }
  // A project folder is removed whole when its project is deleted, so it must never share a
  // folder with the user's other files.
  if (!folderIsEmptyOrMissing(*fs_, destination)) {
    throw ProjectRegistryError("the folder \"" + baseName(destination) +
                               "\" is not empty; choose a new or empty folder for the project");
  }
  checkWritable(destination);
}

void ProjectRegistry::checkNotNested(const std::string& destination,
                                     const std::string* source) const {
  // A project inside another would show in the outer one's library, be copied by its Duplicate
  // and go to the trash with it. Judged by where the paths lead, links followed.
  const Json registry = readSync();
  for (const auto& e : registry["projects"]) {
    const std::string folder = entryFolder(e);
    // The source's own place is judged by the check above.
    if (folder.empty() || (source && folderKey(folder) == folderKey(*source))) continue;
    bool isProject = false;
    try {
      isProject = fs_->exists(projectJsonPath(folder));
    } catch (const std::exception&) {
    }
    // An entry naming some other folder (the home folder, the data root) is no project.
    if (!isProject) continue;
    std::string name = textOf(e, "name");
    if (name.empty()) name = textOf(e, "id");
    if (isInsideFolder(destination, folder)) {
      throw ProjectRegistryError("the folder \"" + baseName(destination) +
                                 "\" is inside the project \"" + name +
                                 "\"; choose a folder outside every project");
    }
    if (isInsideFolder(folder, destination)) {
      throw ProjectRegistryError("the folder \"" + baseName(destination) +
                                 "\" holds the project \"" + name +
                                 "\"; choose a folder outside every project");
    }
  }
}

std::string ProjectRegistry::freshProjectId(const std::string& name) const {
  const Json registry = readSync();
  std::set<std::string> listed;
  for (const auto& e : registry["projects"]) listed.insert(textOf(e, "id"));
  // Another project never shares a folder or an entry with a new one: a taken id draws again.
  for (int attempt = 0; attempt < 64; ++attempt) {
    const std::string id = makeId_(name);
    if (!isSafeProjectId(id) || listed.count(id) || fs_->exists(projectDir(id))) continue;
    return id;
  }
  throw ProjectRegistryError("couldn't find a free id for the project; try another name");
}

Task<Json> ProjectRegistry::createProject(std::string name, ProjectCanvas canvas,
                                          std::string modelId,
                                          std::optional<std::string> folder) const {
  const std::string created = nowIso();
  auto self = *this;
  auto fileWork8 = [self, name, canvas, modelId, folder, created] {
    const std::string id = self.freshProjectId(name);
    std::string dir;
    if (folder) {
      dir = normalizeSlashes(*folder, true);
      self.checkDestination(dir, nullptr);
    } else {
      dir = self.projectDir(id);
    }
    auto& fs = *self.fs_;
    reviveProjectDir(dir);
    for (const char* sub : {"library", "internals/chat/tool_calls", "internals/chat/checkpoints",
                            "internals/cache", "internals/styles", "internals/workflows"}) {
      fs.mkdir(joinPath({dir, sub}));
    }
    Json record = Json::object();
    record["id"] = id;
    record["name"] = name.empty() ? id : name;
    record["schemaVersion"] = CURRENT_PROJECT_SCHEMA;
    record["createdAt"] = created;
    record["modifiedAt"] = created;
    record["activeTimeline"] = "timeline.json";
    Json settings = Json::object();
    settings["canvas"] = Json{{"width", canvasNumber(canvas.width)},
                              {"height", canvasNumber(canvas.height)},
                              {"fps", canvasNumber(canvas.fps)}};
    settings["model_id"] = modelId;
    settings["active_style"] = "";
    settings["active_workflow"] = "";
    settings["planning_mode"] = "beats";
    record["settings"] = std::move(settings);
    // A new project's first files are written directly: nothing older can be lost.
    fs.writeTextFile(projectJsonPath(dir), record.dump(2));
    fs.writeTextFile(joinPath({dir, INTERNAL_DIR, "timeline.json"}),
                     timeline::writeTimelineText(
                         timeline::emptyTimeline(canvas.width, canvas.height, canvas.fps)));
    return Json{{"id", id}, {"dir", dir}};
  };
  co_return co_await runFileWork(std::move(fileWork8));
}

Task<void> ProjectRegistry::copyProject(std::string source, std::string destination) const {
  auto fs = fs_;
  auto fileWork9 = [fs, source, destination] {
    if (!fs->supports(FsOp::ReadDir) || !fs->supports(FsOp::CopyFile)) {
      throw ProjectRegistryError("filesystem does not support directory copy");
    }
    if (!fs->exists(source)) throw ProjectFolderGoneError(source);
    const bool existed = fs->exists(destination);
    reviveProjectDir(destination);
    try {
      copyTree(*fs, source, destination,
               {folderKey(joinPath({source, INTERNAL_DIR, "cache"})),
                folderKey(joinPath({source, INTERNAL_DIR, ".lock"}))});
    } catch (const std::exception& e) {
      // The destination was missing or empty (checked before): a part-way copy is no project
      // and is taken away again, the folder itself only when the copy made it.
      if (fs->supports(FsOp::Remove)) {
        try {
          if (!existed) {
            if (fs->exists(destination)) fs->remove(destination);
          } else {
            for (const auto& entry : fs->readDir(source)) {
              const std::string made = joinPath({destination, entry.name});
              if (fs->exists(made)) fs->remove(made);
            }
          }
        } catch (const std::exception&) {
        }
      }
      if (dynamic_cast<const ProjectFolderGoneError*>(&e) ||
          dynamic_cast<const ProjectRegistryError*>(&e)) {
        throw;
      }
      if (!fs->exists(source)) throw ProjectFolderGoneError(source);
      throw ProjectRegistryError("couldn't copy the project into \"" + baseName(destination) +
                                 "\": " + reasonOf(e));
    }
  };
  co_await runFileWork(std::move(fileWork9));
  // Unsaved edits of an open project go with the copy.
  try {
    auto agg = co_await edit::projectAggregate(ProjectStoreAccess(source, fs));
    if (agg.timelineSource == "memory") {
      const std::string text = timeline::writeTimelineText(agg.timeline);
      auto fileWork10 = [fs, destination, text] {
        atomicWriteText(*fs, joinPath({destination, INTERNAL_DIR, "timeline.json"}), text);
      };
      co_await runFileWork(std::move(fileWork10));
    }
  } catch (const std::exception&) {
    // The copied file stays.
  }
}

Task<Json> ProjectRegistry::duplicateProject(std::string sourceId, std::string name) const {
  const std::string source = co_await dirFor(sourceId);
  std::string id;
  {
    auto self = *this;
    auto fileWork11 = [self, name, source] {
      const std::string fresh = self.freshProjectId(name);
      self.checkDestination(self.projectDir(fresh), &source);
      return fresh;
    };
    id = co_await runFileWork(std::move(fileWork11));
  }
  const std::string destination = projectDir(id);
  co_await copyProject(source, destination);
  const std::string now = nowIso();
  auto fs = fs_;
  auto fileWork12 = [fs, destination, id, name, now] {
    Json record = readJsonOrRecover(*fs, projectJsonPath(destination), Json::object());
    if (!record.is_object()) record = Json::object();
    record["id"] = id;
    record["name"] = name;
    record["createdAt"] = now;
    record["modifiedAt"] = now;
    fs->mkdir(joinPath({destination, INTERNAL_DIR}));
    fs->writeTextFile(projectJsonPath(destination), record.dump(2));
  };
  co_await runFileWork(std::move(fileWork12));
  // Jobs still running for the source land there; the copy says so instead of waiting for them.
  co_await jobs::releaseJobsOfCopy(ProjectStoreAccess(destination, fs_));
  Json entry = Json::object();
  entry["id"] = id;
  entry["name"] = name;
  entry["path"] = destination;
  entry["lastOpenedAt"] = now;
  co_await registerEntry(std::move(entry), true);
  co_return Json{{"id", id}, {"name", name}, {"path", destination}};
}

Task<bool> ProjectRegistry::checkSaveAsDestination(std::string id, std::string destination) const {
  const std::string dest = normalizeSlashes(destination, true);
  if (dest.empty() || !isAbsolutePath(dest)) throw ProjectRegistryError(kChooseFolder);
  const std::string current = co_await dirFor(id);
  if (folderKey(current) == folderKey(dest)) co_return false;
  auto self = *this;
  auto check = [self, dest, current] { self.checkDestination(dest, &current); };
  co_await runFileWork(std::move(check));
  co_return true;
}

Task<Json> ProjectRegistry::saveProjectAs(std::string id, std::string destination) const {
  const std::string dest = normalizeSlashes(destination, true);
  const std::string current = co_await dirFor(id);
  if (!co_await checkSaveAsDestination(id, destination)) {
    co_return Json{{"id", id}, {"path", current}};
  }
  // From here until the list names the new folder, the folder being left refuses changes that
  // have no document to go through (a closed project's page doors), and those already queued on
  // its lock land before the copy reads it: the copy holds every change that was answered.
  project::ClosingHold leaving(current);
  {
    std::function<Task<project::Unit>()> drain = [] { return nothingToDo(); };
    auto queued = project::withProjectLock<project::Unit>(current, std::move(drain));
    co_await queued.wait();
  }
  co_await copyProject(current, dest);
  // Only once the copy landed does the entry move, so a failure part-way leaves the project
  // on its previous folder.
  const std::string now = nowIso();
  RegistryChange change3 = [id, dest, now](Json& registry) {
    bool found = false;
    for (auto& e : registry["projects"]) {
      if (textOf(e, "id") != id) continue;
      e["path"] = dest;
      e["lastOpenedAt"] = now;
      found = true;
    }
    if (!found) {
      registry["projects"].push_back(
          Json{{"id", id}, {"name", baseName(dest)}, {"path", dest}, {"lastOpenedAt", now}});
    }
    registry["activeProjectId"] = id;
  };
  co_await updateRegistry(std::move(change3));
  // Bound and followed as every lookup spells the folder, "." and ".." segments taken out.
  const std::string lands = projectEntryPath(Json{{"id", id}, {"path", dest}}, dest);
  bindProjectFolder(lands, id);
  // The folder left behind stays as it was at this moment. A document still open there (a copy
  // made of a project the editor did not close) keeps it as its own.
  const project::DocumentPtr stillOpen = project::openDocumentById(id);
  if (!stillOpen || folderKey(stillOpen->projectDir()) != folderKey(current)) {
    markProjectDirMoved(current, lands);
  }
  co_return Json{{"id", id}, {"path", dest}};
}

static Json removeProjectFolder(const ProjectRegistry& self, const std::string& dir,
                                const std::string& id, bool permanent, std::int64_t stamp);
static Json mostRecentLive(const ProjectRegistry& self, const Json& entries);

// The index in the list of the entry a delete acts on: the one of this id whose recorded path is
// `path` when given (the row the user pointed at), else the one that stands for the id.
static std::optional<std::size_t> entryToDelete(const ProjectRegistry& self, const Json& entries,
                                                const std::string& id,
                                                const std::optional<std::string>& path) {
  if (!path) {
    const Json* entry = projectEntryOf(*self.fs(), entries, id, self.projectDir(id));
    for (std::size_t i = 0; entry && i < entries.size(); ++i) {
      if (&entries[i] == entry) return i;
    }
    return std::nullopt;
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (textOf(entries[i], "id") == id && textOf(entries[i], "path") == *path) return i;
  }
  return std::nullopt;
}

// The body of a delete, run under the registry lock.
static Task<Json> deleteUnderRegistryLock(ProjectRegistry self, std::string id, bool permanent,
                                          std::optional<std::string> path) {
  auto readRegistry = [self] { return self.readSync(); };
  Json registry = co_await runFileWork(std::move(readRegistry));
  const Json activeBefore = registry["activeProjectId"];
  std::optional<std::size_t> index;
  if (isSafeProjectId(id)) {
    auto find = [self, entries = registry["projects"], id, path] {
      return entryToDelete(self, entries, id, path);
    };
    index = co_await runFileWork(std::move(find));
  }
  if (!index) {
    Json refused = Json::object();
    refused["id"] = id;
    refused["deleted"] = false;
    refused["active_project_id"] = activeBefore;
    co_return refused;
  }
  std::string dir;
  try {
    dir = projectEntryPath(registry["projects"][*index], self.projectDir(id));
  } catch (const ProjectFolderRefusedError&) {
    // A path no folder can be trusted by: the entry goes, and nothing on the disk.
  }
  const std::int64_t stamp = self.nowMs();

  // Registry lock outside, folder lock inside.
  auto removeFolder = [self, dir, id, permanent, stamp] {
    return removeProjectFolder(self, dir, id, permanent, stamp);
  };
  Json removal = Json::object();
  removal["existed"] = false;
  if (!dir.empty()) removal = co_await lockedFileWork(dir, std::move(removeFolder));
  if (removal.value("trashFailed", false)) {
    Json failed = Json::object();
    failed["id"] = id;
    failed["deleted"] = false;
    failed["trashFailed"] = true;
    failed["error"] = "couldn't move the project to the trash";
    failed["active_project_id"] = activeBefore;
    co_return failed;
  }

  auto finish = [self, registry, id, activeBefore, index]() mutable {
    // Only the entry the delete stood on: another entry of the id (a copy of the project
    // elsewhere, a folder that is offline) is not the user's to lose with it.
    Json kept = Json::array();
    for (std::size_t i = 0; i < registry["projects"].size(); ++i) {
      if (i != *index) kept.push_back(std::move(registry["projects"][i]));
    }
    registry["projects"] = kept;
    if (activeBefore.is_string() && activeBefore.get<std::string>() == id) {
      registry["activeProjectId"] = mostRecentLive(self, kept);
    }
    self.writeSync(registry);
    return registry["activeProjectId"];
  };
  const Json activeAfter = co_await runFileWork(std::move(finish));
  Json done = Json::object();
  done["id"] = id;
  done["deleted"] = removal.value("existed", false);
  done["active_project_id"] = activeAfter;
  co_return done;
}

Task<Json> ProjectRegistry::deleteProject(std::string id, bool permanent,
                                          std::optional<std::string> path) const {
  std::function<Task<Json>()> op = [self = *this, id, permanent, path]() {
    return deleteUnderRegistryLock(self, id, permanent, path);
  };
  auto future = project::withProjectLock<Json>(registryFile_, std::move(op));
  co_return co_await future.wait();
}

// Moves the folder to the trash (or removes it, when asked or when nothing else is possible) and
// marks it deleted. {existed} or {trashFailed}.
static Json removeProjectFolder(const ProjectRegistry& self, const std::string& dir,
                                const std::string& id, bool permanent, std::int64_t stamp) {
  auto& fs = *self.fs();
  if (!fs.exists(dir)) return Json{{"existed", false}};
  // Only this project's folder is ever moved or removed: an entry whose path names any other
  // folder (the home folder, the data root, another project's) loses its entry and nothing else.
  if (!fs.exists(projectJsonPath(dir))) return Json{{"existed", false}};
  try {
    checkProjectFolder(fs, dir, self.projectDir(id), id);
  } catch (const ProjectFolderRefusedError&) {
    return Json{{"existed", false}};
  }
  if (permanent) {
    if (!fs.supports(FsOp::Remove)) {
      throw ProjectRegistryError("filesystem does not support delete");
    }
    fs.remove(dir);
  } else {
    try {
      if (fs.supports(FsOp::Trash)) {
        fs.trash(dir);
      } else if (fs.supports(FsOp::Rename)) {
        const std::string trashDir = joinPath({self.dataRoot(), ".trash"});
        fs.mkdir(trashDir);
        fs.rename(dir, joinPath({trashDir, id + "-" + std::to_string(stamp)}));
      } else {
        fs.remove(dir);
      }
    } catch (const std::exception&) {
      return Json{{"trashFailed", true}};
    }
  }
  markProjectDirDead(dir);
  return Json{{"existed", true}};
}

// The most recently opened entry whose folder is its own and exists, or null.
static Json mostRecentLive(const ProjectRegistry& self, const Json& entries) {
  std::vector<Json> live;
  for (const auto& e : entries) {
    if (ownsLiveFolder(self, e)) live.push_back(e);
  }
  sortByLastOpened(live);
  return live.empty() ? Json(nullptr) : Json(textOf(live.front(), "id"));
}

}  // namespace rk

/*
 * Builds the paths under the per-user data folder and decides which folder on disk stands for a
 * project id. projectDirFor is the main route: it checks the id, looks its entry up in the
 * registry text, settles repeated entries through projectEntryOf, then tests the chosen folder
 * against its own record. Folders are compared through folderKey, so spellings it maps to one key
 * count as one folder. The outcome also updates a process-wide table of bindings, which
 * projectIdOfFolder reads to get from a folder back to its id.
 */
#include "store/data_root.h"

#include <sys/stat.h>
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>

#include "brand/brand.h"
#include "lib/json_file.h"
#include "lib/user_folders.h"
#include "store/paths.h"

namespace rk {

namespace {

std::mutex gBindingMu;
// Every access goes through folderKey and holds gBindingMu. The table lives only in memory, so a
// folder has no binding until this process has made one.
std::map<std::string, std::string> gBindings;  // folder key -> project id

bool isDirectory(const std::string& path) {
  struct stat st;
  // stat follows links, so a link to a folder counts as a folder; a path that cannot be examined
  // does not.
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string userDataHome() {
  const auto folders = userFolders();
  if (folders.data.empty()) {
    throw DataRootError(
        "could not locate the app data folder (the desktop bridge is unavailable): neither "
        "XDG_DATA_HOME nor a home folder is set");
  }
  return normalizeSlashes(folders.data.string(), true);
}

std::optional<std::string> downloadsDir() {
  const auto dir = userFolders().downloads;
  if (dir.empty() || !isDirectory(dir.string())) return std::nullopt;
  return normalizeSlashes(dir.string(), true);
}

std::string dataRoot() {
  return joinPath({userDataHome(), std::string(IDENTITY.dataFolder)});
}
std::string projectsRoot() {
  return joinPath({dataRoot(), "projects"});
}
std::string registryPath() {
  return joinPath({dataRoot(), "projects.json"});
}

bool isSafeProjectId(const std::string& value) {
  if (value.empty() || value.size() > 64) return false;
  for (unsigned char c : value) {
    // The spelled-out ranges do not depend on the locale. Capitals are refused here, so the device
    // names below need comparing in lower case only.
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  // The device names of another system's file layer; an id must be a plain name everywhere a
  // project folder may travel.
  static constexpr std::array<std::string_view, 4> kDevices = {"con", "prn", "aux", "nul"};
  for (auto d : kDevices) {
    if (value == d) return false;
  }
  // Only the exact four-character forms are reserved: "com1" is refused, while "com10" has five
  // characters and passes.
  if (value.size() == 4 && (value.compare(0, 3, "com") == 0 || value.compare(0, 3, "lpt") == 0) &&
      std::isdigit(static_cast<unsigned char>(value[3]))) {
    return false;
  }
  return true;
}

std::string safeProjectDir(const std::string& id) {
  if (!isSafeProjectId(id)) throw UnsafeProjectIdError(id);
  return joinPath({projectsRoot(), id});
}

std::string projectEntryPath(const Json& entry, const std::string& defaultFolder) {
  const Json path = entry.is_object() ? entry.value("path", Json()) : Json();
  if (!path.is_string()) return defaultFolder;
  const std::string text = path.get<std::string>();
  // Tested before the absolute-path check, so a relative path holding a NUL is refused too instead
  // of ending at the default folder.
  if (hasNulCharacter(text)) throw ProjectFolderRefusedError(textOf(entry, "id"));
  if (!isAbsolutePath(text)) return defaultFolder;
  // Works on the text alone, without asking the disk: "/a/b/../c" becomes "/a/c" even when "/a/b"
  // is a link.
  const std::string normal =
      std::filesystem::path(normalizeSlashes(text)).lexically_normal().generic_string();
  return folderKey(normal);
}

void checkProjectFolder(FsLike& fs, const std::string& folder, const std::string& defaultFolder,
                        const std::string& id) {
  // The default folder may be met before its record is written or with a damaged record: it is
  // refused only when it is itself a link (to another project's folder, say) without this
  // project's record, or when its record names another project. Any other folder must carry this
  // project's record.
  const bool isDefault = folderKey(folder) == folderKey(defaultFolder);
  // When strict, the folder must prove itself with a record carrying the id. It is set before the
  // try, so the catch below has a value to go by wherever the failure happens.
  bool strict = !isDefault;
  bool owned = false;
  bool damaged = false;
  try {
    if (!fs.exists(folder)) return;
    if (isDefault && fs.supports(FsOp::RealPath)) {
      const std::string parent = parentPath(folderKey(folder));
      const std::string real = folderKey(fs.realPath(folder));
      // Comparing with the parent's real path keeps a link higher up from counting. If /d/projects
      // leads to /mnt/projects, /d/projects/a may resolve to /mnt/projects/a, but resolving to
      // /mnt/projects/b makes the check strict.
      strict = real != joinPath({folderKey(fs.realPath(parent)), baseName(folderKey(folder))});
    }
    const std::string record = joinPath({folder, "internals", "project.json"});
    if (fs.exists(record)) {
      const Json read = Json::parse(fs.readTextFile(record), nullptr, false);
      const bool names = read.is_object() && read.contains("id");
      // An id in the record decides alone, strict or not, and is compared as JSON, so the number 7
      // does not match the text "7". Without one, only a non-strict default folder passes.
      owned = names ? read["id"] == Json(id) : !strict;
      damaged = !names;
    } else {
      owned = !strict;
    }
  } catch (const std::exception&) {
    owned = !strict;
  }
  // damaged is set only after a record was read, so a missing or unreadable record gives the plain
  // refusal below.
  if (!owned && damaged) throw ProjectRecordDamagedError(id);
  if (!owned) throw ProjectFolderRefusedError(id);
}

std::string projectEntryFolder(FsLike& fs, const Json& entry, const std::string& defaultFolder) {
  const std::string folder = projectEntryPath(entry, defaultFolder);
  checkProjectFolder(fs, folder, defaultFolder, textOf(entry, "id"));
  return folder;
}

namespace {

enum class EntryStanding { Holds, Refused, Missing };

// Whether an entry's folder holds its project, and that folder.
std::pair<EntryStanding, std::string> standingOf(FsLike& fs, const Json& entry,
                                                 const std::string& defaultFolder) {
  std::string folder;
  try {
    folder = projectEntryPath(entry, defaultFolder);
  } catch (const ProjectFolderRefusedError&) {
    return {EntryStanding::Refused, folder};
  }
  if (folder.empty()) return {EntryStanding::Refused, folder};
  try {
    if (!fs.exists(folder)) return {EntryStanding::Missing, folder};
    checkProjectFolder(fs, folder, defaultFolder, textOf(entry, "id"));
  } catch (const ProjectFolderRefusedError&) {
    return {EntryStanding::Refused, folder};
  } catch (const std::exception&) {
    // A folder that cannot be tested (an unmounted drive) is not judged.
    return {EntryStanding::Missing, folder};
  }
  // Entries are one folder when they lead to one: a path through a link to the projects folder or
  // to the project itself names the folder another entry names plainly.
  std::string key = folderKey(folder);
  if (fs.supports(FsOp::RealPath)) {
    try {
      key = folderKey(fs.realPath(folder));
    } catch (const std::exception&) {
    }
  }
  return {EntryStanding::Holds, key};
}

}  // namespace

const Json* projectEntryOf(FsLike& fs, const Json& entries, const std::string& id,
                           const std::string& defaultFolder) {
  std::vector<const Json*> carrying;
  if (entries.is_array()) {
    for (const auto& entry : entries) {
      if (entry.is_object() && entry.value("id", Json()) == Json(id)) carrying.push_back(&entry);
    }
  }
  // A single entry is returned without touching the disk, so its folder is still untested and the
  // caller must check it. The pointer leads into entries and is valid only as long as that list.
  if (carrying.size() < 2) return carrying.empty() ? nullptr : carrying.front();
  const Json* holder = nullptr;
  std::string holderFolder;
  for (const Json* entry : carrying) {
    const auto [standing, folder] = standingOf(fs, *entry, defaultFolder);
    if (standing != EntryStanding::Holds) continue;
    if (!holder) {
      holder = entry;
      holderFolder = folder;
    } else if (folder != holderFolder) {
      throw ProjectEntriesAmbiguousError(id);
    }
  }
  return holder ? holder : carrying.front();
}

Json foldProjectEntries(FsLike& fs, const Json& entries,
                        const std::function<std::string(const std::string&)>& defaultFolderOf) {
  if (!entries.is_array()) return entries;
  std::map<std::string, std::size_t> count;
  for (const auto& entry : entries) {
    if (entry.is_object()) ++count[textOf(entry, "id")];
  }
  bool twins = false;
  for (const auto& [id, n] : count) twins = twins || n > 1;
  if (!twins) return entries;
  // Per id: the standing of each of its entries, in list order.
  std::map<std::string, std::vector<std::pair<EntryStanding, std::string>>> standings;
  // Runs parallel to entries. Slots of entries without a twin are never filled, so the second loop
  // must pass those entries through before it looks here.
  std::vector<std::pair<EntryStanding, std::string>> byEntry(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Json& entry = entries[i];
    if (!entry.is_object()) continue;
    const std::string id = textOf(entry, "id");
    if (count[id] < 2) continue;
    byEntry[i] = standingOf(fs, entry, defaultFolderOf(id));
    standings[id].push_back(byEntry[i]);
  }
  Json out = Json::array();
  std::map<std::string, std::set<std::string>> heldFolders;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Json& entry = entries[i];
    const std::string id = entry.is_object() ? textOf(entry, "id") : std::string();
    if (!entry.is_object() || count[id] < 2) {
      out.push_back(entry);
      continue;
    }
    const auto& all = standings[id];
    const bool someHold = std::any_of(
        all.begin(), all.end(), [](const auto& s) { return s.first == EntryStanding::Holds; });
    const auto& [standing, folder] = byEntry[i];
    if (someHold && standing == EntryStanding::Refused) continue;
    // insert reports false for a folder already kept, so the first entry in list order wins. Holds
    // /p/a, Holds /p/a, Missing /m/a keeps the first and third. Two different held folders both
    // stay, and projectEntryOf then throws for that id.
    if (standing == EntryStanding::Holds && !heldFolders[id].insert(folder).second) continue;
    out.push_back(entry);
  }
  return out;
}

std::string projectDirFor(FsLike& fs, const std::string& id) {
  const std::string fallback = safeProjectDir(id);
  std::string answer = fallback;
  Json found;
  try {
    // Only a lookup: a list that cannot be read is kept aside (and its projects rescanned) by the
    // registry's own reader, never here.
    const std::optional<std::string> text = readOwnedText(fs, registryPath());
    const Json registry = text ? Json::parse(*text, nullptr, false) : Json::object();
    if (registry.is_object() && registry.contains("projects")) {
      if (const Json* entry = projectEntryOf(fs, registry["projects"], id, fallback)) {
        // Copied, because entry points into registry, which is gone once the try block ends.
        found = *entry;
      }
    }
  } catch (const ProjectEntriesAmbiguousError&) {
    throw;
  } catch (const std::exception&) {
    // An unreadable registry leaves the default folder.
  }
  // Kept outside the try: inside it, a refusal would be caught as a general failure and the
  // default folder used in its place.
  if (!found.is_null()) answer = projectEntryFolder(fs, found, fallback);
  if (answer != fallback) {
    bindProjectFolder(answer, id);
  } else {
    // A binding left from earlier would otherwise keep answering for the default folder in
    // projectIdOfFolder.
    unbindProjectFolder(answer);
  }
  return answer;
}

std::string boundProjectId(const std::string& folder) {
  std::lock_guard lock(gBindingMu);
  auto it = gBindings.find(folderKey(folder));
  return it == gBindings.end() ? std::string() : it->second;
}

std::string projectIdOfFolder(const std::string& folder) {
  const std::string bound = boundProjectId(folder);
  // A folder bound to "abc" answers "abc" whatever its name; an unbound /d/projects/abc gets the
  // same answer from its last segment.
  return bound.empty() ? baseName(folderKey(folder)) : bound;
}

void bindProjectFolder(const std::string& folder, const std::string& id) {
  std::lock_guard lock(gBindingMu);
  gBindings[folderKey(folder)] = id;
}

void unbindProjectFolder(const std::string& folder) {
  std::lock_guard lock(gBindingMu);
  gBindings.erase(folderKey(folder));
}

}  // namespace rk

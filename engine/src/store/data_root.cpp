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

#include "brand/brand.h"
#include "lib/json_file.h"
#include "lib/user_folders.h"
#include "store/paths.h"

namespace rk {

namespace {

std::mutex gBindingMu;
std::map<std::string, std::string> gBindings;  // folder key -> project id

bool isDirectory(const std::string& path) {
  struct stat st;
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
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  // The device names of another system's file layer; an id must be a plain name everywhere a
  // project folder may travel.
  static constexpr std::array<std::string_view, 4> kDevices = {"con", "prn", "aux", "nul"};
  for (auto d : kDevices) {
    if (value == d) return false;
  }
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
  if (hasNulCharacter(text)) throw ProjectFolderRefusedError(textOf(entry, "id"));
  if (!isAbsolutePath(text)) return defaultFolder;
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
  bool strict = !isDefault;
  bool owned = false;
  try {
    if (!fs.exists(folder)) return;
    if (isDefault && fs.supports(FsOp::RealPath)) {
      const std::string parent = parentPath(folderKey(folder));
      const std::string real = folderKey(fs.realPath(folder));
      strict = real != joinPath({folderKey(fs.realPath(parent)), baseName(folderKey(folder))});
    }
    const std::string record = joinPath({folder, "internals", "project.json"});
    if (fs.exists(record)) {
      const Json read = Json::parse(fs.readTextFile(record), nullptr, false);
      const bool names = read.is_object() && read.contains("id");
      owned = names ? read["id"] == Json(id) : !strict;
    } else {
      owned = !strict;
    }
  } catch (const std::exception&) {
    owned = !strict;
  }
  if (!owned) throw ProjectFolderRefusedError(id);
}

std::string projectEntryFolder(FsLike& fs, const Json& entry, const std::string& defaultFolder) {
  const std::string folder = projectEntryPath(entry, defaultFolder);
  checkProjectFolder(fs, folder, defaultFolder, textOf(entry, "id"));
  return folder;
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
    const Json* list = nullptr;
    if (registry.is_object() && registry.contains("projects")) list = &registry["projects"];
    if (list && list->is_array()) {
      for (const auto& entry : *list) {
        if (!entry.is_object() || entry.value("id", Json()) != Json(id)) continue;
        found = entry;
        break;
      }
    }
  } catch (const std::exception&) {
    // An unreadable registry leaves the default folder.
  }
  if (!found.is_null()) answer = projectEntryFolder(fs, found, fallback);
  if (answer != fallback) {
    bindProjectFolder(answer, id);
  } else {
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

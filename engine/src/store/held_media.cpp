#include "store/held_media.h"

#include <filesystem>

#include <set>

#include "lib/json_file.h"

namespace rk {

namespace {

constexpr std::string_view kAsidePrefix = "library.json.corrupt-";

std::string internalsPath(const ProjectStoreAccess& store, std::string_view name) {
  return joinPath({store.projectDir(), INTERNAL_DIR, name});
}

// The texts of a list member; false when the member is missing or not a list of texts.
bool textsOf(const Json& record, const char* key, std::set<std::string>& out) {
  auto it = record.find(key);
  if (it == record.end() || !it->is_array()) return false;
  for (const auto& v : *it) {
    if (!v.is_string()) return false;
    out.insert(v.get<std::string>());
  }
  return true;
}

struct Accounting {
  std::set<std::string> aside;  // kept-aside copies present and accounted for
  std::set<std::string> held;
  bool changed = false;
};

Accounting account(const ProjectStoreAccess& store, const std::vector<DirEntry>& library,
                   const std::string& named) {
  // A record that is not of its shape no longer says which files it held, and the kept-aside
  // copies that made it may be gone: every owned file no catalog names is held again, which holds
  // at least what it held.
  std::set<std::string> accounted, wasHeld;
  bool ofShape = true;
  const std::optional<std::string> text =
      readOwnedText(store.fsForProjectRegistry(), internalsPath(store, "library.held.json"));
  if (text) {
    const Json record = Json::parse(*text, nullptr, false);
    ofShape = record.is_object() && textsOf(record, "aside", accounted) &&
              textsOf(record, "media", wasHeld);
  }
  bool lost = !ofShape;

  Accounting out;
  for (const auto& entry : store.readDir(joinPath({store.projectDir(), INTERNAL_DIR}))) {
    if (entry.isDirectory || entry.name.rfind(kAsidePrefix, 0) != 0) continue;
    out.aside.insert(entry.name);
    if (accounted.count(entry.name)) continue;
    // A copy that still reads row by row names its media itself (the sweep reads its text).
    const Json copy = Json::parse(store.readText(internalsPath(store, entry.name)), nullptr, false);
    if (!readsAsCatalogRows(copy, store.projectDir())) lost = true;
  }
  for (const auto& entry : library) {
    if (entry.isDirectory) continue;
    const std::string id = ownedMediaId(entry.name);
    if (id.empty() || named.find(id) != std::string::npos) continue;
    if (lost || wasHeld.count(entry.name)) out.held.insert(entry.name);
  }
  out.changed = !ofShape || out.aside != accounted || out.held != wasHeld;
  return out;
}

}  // namespace

std::string ownedMediaId(const std::string& fileName) {
  auto alnum = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  };
  // Read from the end: a file name is the user's text.
  std::size_t i = fileName.size();
  while (i > 0 && alnum(fileName[i - 1])) --i;
  const bool extension = i > 0 && i < fileName.size() && fileName[i - 1] == '.';
  const std::string id = extension ? fileName.substr(0, i - 1) : fileName;
  return id.rfind("media_", 0) == 0 ? id : std::string();
}

std::string catalogNames(const Json& catalog) {
  std::string out;
  if (!catalog.is_object()) return out;
  auto it = catalog.find("clips");
  if (it == catalog.end() || !it->is_array()) return out;
  for (const auto& row : *it) {
    if (!row.is_object()) continue;
    out += textOf(row, "id") + "\n" + textOf(row, "path") + "\n";
  }
  return out;
}

bool readsAsCatalogRows(const Json& catalog, std::string_view projectDir) {
  if (!catalog.is_object()) return false;
  auto it = catalog.find("clips");
  if (it == catalog.end() || !it->is_array()) return false;
  const std::string project = projectDir.empty() ? std::string() : folderKey(projectDir);
  for (const auto& row : *it) {
    if (!isUsableCatalogRow(row)) return false;
    if (project.empty()) continue;
    // An absolute path naming the project folder, a folder above it or its library folder is a
    // folder, not the file of any row.
    const std::string path = textOf(row, "path");
    if (!isAbsolutePath(path)) continue;
    const std::string folder = folderKey(
        std::filesystem::path(normalizeSlashes(path)).lexically_normal().generic_string());
    if (folder == project || project.rfind(folder + "/", 0) == 0 ||
        folder == project + "/library") {
      return false;
    }
  }
  return true;
}

std::vector<std::string> heldMedia(const ProjectStoreAccess& store,
                                   const std::vector<DirEntry>& library, const std::string& named) {
  const Accounting a = account(store, library, named);
  return {a.held.begin(), a.held.end()};
}

std::vector<std::string> settleHeldMedia(const ProjectStoreAccess& store,
                                         const std::vector<DirEntry>& library,
                                         const std::string& named) {
  const Accounting a = account(store, library, named);
  if (a.changed) {
    const Json record = {{"version", 1}, {"aside", a.aside}, {"media", a.held}};
    if (!store.writeProjectText(internalsPath(store, "library.held.json"), record.dump(2))) {
      throw FsError("the record of media held for a lost catalog could not be written");
    }
  }
  return {a.held.begin(), a.held.end()};
}

}  // namespace rk

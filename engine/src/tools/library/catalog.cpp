/*
 * Loads, repairs, edits and writes the JSON catalog of a project's media. readCatalog folds rows
 * that share an id and stand for one file; the edits to rows and folders then change only the Json
 * in memory, and nothing reaches the disk until writeCatalog. findRow and dropRow go through
 * onlyRow, which throws on the twins that folding had to leave. Folder text from a row passes
 * through normalizeFolder before it is used.
 */
#include "tools/library/catalog.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <set>

#include "store/row_file.h"

namespace rk::library {

std::string catalogPath(const ProjectStoreAccess& store) {
  return joinPath({store.projectDir(), INTERNAL_DIR, "library.json"});
}

namespace {

// The real file a row's stored path reaches under the one rule for row files, or nothing.
std::optional<std::string> realFileOf(const ProjectStoreAccess& store, const Json& row) {
  const std::string path = textOf(row, "path");
  std::string file;
  if (rowIsExternal(row)) {
    if (!isAbsolutePath(path) || hasNulCharacter(path)) return std::nullopt;
    file = normalizeSlashes(path);
  } else {
    file = ownedRowFile(store, path, RowFileUse::Read).path;
  }
  if (file.empty()) return std::nullopt;
  const auto real = store.realPath(file);
  if (!real || store.isDirectory(*real)) return std::nullopt;
  // foldTwinRows compares this resolved form, not the stored text, so a linked row and an owned
  // one can prove to be the same file.
  return folderKey(*real);
}

// The row a fold keeps: one whose file is there, the copy under the content name first.
std::size_t keptTwin(const Json& clips, const std::vector<std::size_t>& twins,
                     const std::vector<std::optional<std::string>>& files) {
  // The result is a position in twins, not in clips. An owned row whose file name starts with the
  // id and a dot wins at once; failing that, the first row with a file, and with no files at all
  // position 0.
  std::optional<std::size_t> usable;
  for (std::size_t k = 0; k < twins.size(); ++k) {
    if (!files[k]) continue;
    const Json& row = clips[twins[k]];
    const auto name = plainLibraryName(textOf(row, "path"));
    if (!rowIsExternal(row) && name && name->rfind(textOf(row, "id") + ".", 0) == 0) return k;
    if (!usable) usable = k;
  }
  return usable.value_or(0);
}

// What the folded rows knew that the kept one does not: a folder, notes, further tags.
void mergeInto(Json& kept, const Json& twin) {
  // Only gaps are filled, so the first twin that has a folder or notes supplies them and later
  // twins change nothing.
  if (rowFolder(kept).empty() && !rowFolder(twin).empty()) kept["folder"] = rowFolder(twin);
  if (textOf(kept, "notes").empty() && !textOf(twin, "notes").empty()) {
    kept["notes"] = twin["notes"];
  }
  auto tags = twin.find("tags");
  if (tags == twin.end() || !tags->is_array()) return;
  if (!kept.contains("tags") || !kept["tags"].is_array()) kept["tags"] = Json::array();
  for (const auto& tag : *tags) {
    if (std::find(kept["tags"].begin(), kept["tags"].end(), tag) == kept["tags"].end()) {
      kept["tags"].push_back(tag);
    }
  }
}

void foldTwinRows(const ProjectStoreAccess& store, Json& catalog) {
  Json& clips = catalog["clips"];
  std::map<std::string, std::vector<std::size_t>> byId;
  for (std::size_t i = 0; i < clips.size(); ++i) {
    const Json& row = clips[i];
    if (row.is_object() && !textOf(row, "id").empty()) byId[textOf(row, "id")].push_back(i);
  }
  std::set<std::size_t> dropped;
  for (const auto& [id, twins] : byId) {
    if (twins.size() < 2) continue;
    std::vector<std::optional<std::string>> files;
    std::set<std::string> distinct;
    for (std::size_t i : twins) {
      std::optional<std::string> file;
      try {
        // A row whose lookup throws counts as having no file, so one bad path does not stop the
        // whole catalog from being read.
        file = realFileOf(store, clips[i]);
      } catch (const std::exception&) {
      }
      if (file) distinct.insert(*file);
      files.push_back(file);
    }
    if (distinct.size() > 1) continue;  // different files: left for the doors to refuse
    const std::size_t keep = keptTwin(clips, twins, files);
    Json kept = clips[twins[keep]];
    for (std::size_t k = 0; k < twins.size(); ++k) {
      if (k == keep) continue;
      mergeInto(kept, clips[twins[k]]);
      dropped.insert(twins[k]);
    }
    // The merged row takes the first twin's slot, which keeps its place in the order. With twins
    // at 2, 5 and 9 and row 5 kept, the loop drops 2 and 9; slot 2 is then spared and overwritten,
    // and 5 is dropped as its content has moved there.
    dropped.erase(twins.front());
    clips[twins.front()] = std::move(kept);
    if (keep != 0) dropped.insert(twins[keep]);
  }
  if (dropped.empty()) return;
  // The survivors move to a new array in one pass, because erasing in place would shift the
  // indices held in dropped.
  Json out = Json::array();
  for (std::size_t i = 0; i < clips.size(); ++i) {
    if (!dropped.count(i)) out.push_back(std::move(clips[i]));
  }
  clips = std::move(out);
}

// One body serves the const and the mutable findRow. It scans to the end even after a match, since
// a second row with the id must throw. The pointer refers into the clips array, so adding or
// erasing rows can invalidate it.
template <class Catalog>
auto* onlyRow(Catalog& catalog, std::string_view id) {
  // decltype does not evaluate its operand, so this adds no "clips" key to a catalog without one.
  decltype(&*catalog["clips"].begin()) found = nullptr;
  auto it = catalog.find("clips");
  if (it == catalog.end() || !it->is_array()) return found;
  for (auto& row : *it) {
    if (!row.is_object() || textOf(row, "id") != id) continue;
    if (found) {
      throw TwinRowsError("two library rows carry the id " + std::string(id) + " for the files '" +
                          baseName(textOf(*found, "path")) + "' and '" +
                          baseName(textOf(row, "path")) +
                          "', so neither was touched; a library rescan gives each its own id");
    }
    found = &row;
  }
  return found;
}

}  // namespace

Json readCatalog(const ProjectStoreAccess& store) {
  Json catalog = store.readJson(catalogPath(store), emptyCatalog(), catalogShape);
  if (catalog.is_object() && catalog.contains("clips") && catalog["clips"].is_array()) {
    foldTwinRows(store, catalog);
  }
  return catalog;
}

bool writeCatalog(const ProjectStoreAccess& store, const Json& catalog) {
  return store.writeProjectText(catalogPath(store), catalog.dump(2), store.sessionGuard());
}

Json* findRow(Json& catalog, std::string_view id) {
  return onlyRow(catalog, id);
}

const Json* findRow(const Json& catalog, std::string_view id) {
  return onlyRow(catalog, id);
}

bool hasRow(const Json& catalog, std::string_view id) {
  auto it = catalog.find("clips");
  if (it == catalog.end() || !it->is_array()) return false;
  // Unlike findRow, this accepts several rows with the id and does not throw.
  return std::any_of(it->begin(), it->end(),
                     [id](const Json& row) { return row.is_object() && textOf(row, "id") == id; });
}

bool dropRow(Json& catalog, std::string_view id) {
  const Json* row = findRow(catalog, id);
  if (!row) return false;
  auto& clips = catalog["clips"];
  for (auto it = clips.begin(); it != clips.end(); ++it) {
    // Matching by address erases exactly the row findRow returned. The loop must end here, as
    // erase invalidates the iterator.
    if (&*it == row) {
      clips.erase(it);
      return true;
    }
  }
  return false;
}

std::string normalizeFolder(std::string_view folder) {
  std::string out;
  const std::string trimmed = trim(normalizeSlashes(folder));
  for (char c : trimmed) {
    // Skips leading and repeated slashes, so " /a//b/ " becomes "a/b/" here and the last slash is
    // removed afterwards.
    if (c == '/' && (out.empty() || out.back() == '/')) continue;
    out.push_back(c);
  }
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

std::vector<std::string> folderChain(const std::string& folder) {
  std::vector<std::string> chain;
  if (folder.empty()) return chain;
  std::size_t pos = 0;
  // Expects a normalised folder: for "a/b/c" the slashes at 1 and 3 yield "a" and "a/b", and the
  // whole path is added after the loop.
  while ((pos = folder.find('/', pos)) != std::string::npos) {
    chain.push_back(folder.substr(0, pos));
    ++pos;
  }
  chain.push_back(folder);
  return chain;
}

void sortFolders(Json& catalog) {
  // The set both sorts and removes repeats; entries that are empty or not strings are lost.
  std::set<std::string> sorted;
  for (const auto& f : catalog["folders"]) {
    if (f.is_string() && !f.get<std::string>().empty()) sorted.insert(f.get<std::string>());
  }
  catalog["folders"] = Json::array();
  for (const auto& f : sorted) catalog["folders"].push_back(f);
}

void addFolder(Json& catalog, const std::string& folder) {
  // Repeats pushed here are removed by sortFolders.
  for (const auto& f : folderChain(folder)) catalog["folders"].push_back(f);
  sortFolders(catalog);
}

std::string rowFolder(const Json& row) {
  return normalizeFolder(textOf(row, "folder"));
}

bool rowIsExternal(const Json& row) {
  auto it = row.find("external");
  // Only a JSON true counts; a missing key, 1 or "true" means the project owns the file.
  return it != row.end() && it->is_boolean() && it->get<bool>();
}

std::string rowAbsolutePath(const ProjectStoreAccess& store, const Json& row) {
  const std::string path = textOf(row, "path");
  // An absolute path is used as it is even without the external flag. Nothing here checks that the
  // file exists.
  if (rowIsExternal(row) || isAbsolutePath(path)) return normalizeSlashes(path);
  return joinPath({store.projectDir(), path});
}

double nowSeconds() {
  using namespace std::chrono;
  // Wall-clock time can jump when the system clock is set, so it suits timestamps rather than
  // measuring intervals.
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

}  // namespace rk::library

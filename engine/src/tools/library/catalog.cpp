#include "tools/library/catalog.h"

#include <algorithm>
#include <chrono>
#include <set>

namespace rk::library {

std::string catalogPath(const ProjectStoreAccess& store) {
  return joinPath({store.projectDir(), INTERNAL_DIR, "library.json"});
}

Json readCatalog(const ProjectStoreAccess& store) {
  return store.readJson(catalogPath(store), emptyCatalog(), catalogShape);
}

bool writeCatalog(const ProjectStoreAccess& store, const Json& catalog) {
  return store.writeProjectText(catalogPath(store), catalog.dump(2), store.sessionGuard());
}

Json* findRow(Json& catalog, std::string_view id) {
  for (auto& row : catalog["clips"]) {
    if (row.is_object() && textOf(row, "id") == id) return &row;
  }
  return nullptr;
}

const Json* findRow(const Json& catalog, std::string_view id) {
  auto it = catalog.find("clips");
  if (it == catalog.end() || !it->is_array()) return nullptr;
  for (const auto& row : *it) {
    if (row.is_object() && textOf(row, "id") == id) return &row;
  }
  return nullptr;
}

bool dropRow(Json& catalog, std::string_view id) {
  auto& clips = catalog["clips"];
  for (auto it = clips.begin(); it != clips.end(); ++it) {
    if (it->is_object() && textOf(*it, "id") == id) {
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
  while ((pos = folder.find('/', pos)) != std::string::npos) {
    chain.push_back(folder.substr(0, pos));
    ++pos;
  }
  chain.push_back(folder);
  return chain;
}

void sortFolders(Json& catalog) {
  std::set<std::string> sorted;
  for (const auto& f : catalog["folders"]) {
    if (f.is_string() && !f.get<std::string>().empty()) sorted.insert(f.get<std::string>());
  }
  catalog["folders"] = Json::array();
  for (const auto& f : sorted) catalog["folders"].push_back(f);
}

void addFolder(Json& catalog, const std::string& folder) {
  for (const auto& f : folderChain(folder)) catalog["folders"].push_back(f);
  sortFolders(catalog);
}

std::string rowFolder(const Json& row) {
  return normalizeFolder(textOf(row, "folder"));
}

bool rowIsExternal(const Json& row) {
  auto it = row.find("external");
  return it != row.end() && it->is_boolean() && it->get<bool>();
}

std::string rowAbsolutePath(const ProjectStoreAccess& store, const Json& row) {
  const std::string path = textOf(row, "path");
  if (rowIsExternal(row) || isAbsolutePath(path)) return normalizeSlashes(path);
  return joinPath({store.projectDir(), path});
}

double nowSeconds() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

}  // namespace rk::library

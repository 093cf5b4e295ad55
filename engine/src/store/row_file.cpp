/*
 * Turns the path text stored in a catalog row into a file of the project's library folder, or into
 * a refusal. Acting on a file goes through ownedRowFile, which takes only the exact form
 * "library/<name>" and, for a read, also checks where links lead. Telling what a catalog names
 * goes the other way: addNamedFile accepts loose spellings and gathers entry names and real paths
 * into NamedFiles. Fill that set from the rows before asking isStillNamed about an entry.
 */
#include "store/row_file.h"

#include <filesystem>

namespace rk {

namespace {

constexpr std::string_view kLibraryPrefix = "library/";

const char* kNotOneFile = "its stored path does not name one file in the project's library folder";
const char* kLinksOut = "its file leads out of the project's library folder through a link";
const char* kFolder = "its stored path names a folder, not a file";

std::string libraryDir(const ProjectStoreAccess& store) {
  return store.projectDir() + "/library";
}

}  // namespace

bool isPlainFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The length 3 keeps the NUL in the searched set; a plain C string would end before it.
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::optional<std::string> plainLibraryName(std::string_view storedPath) {
  if (storedPath.substr(0, kLibraryPrefix.size()) != kLibraryPrefix) return std::nullopt;
  const std::string_view name = storedPath.substr(kLibraryPrefix.size());
  if (!isPlainFileName(name)) return std::nullopt;
  return std::string(name);
}

RowFile ownedRowFile(const ProjectStoreAccess& store, std::string_view storedPath, RowFileUse use) {
  RowFile out;
  const auto name = plainLibraryName(storedPath);
  if (!name) {
    out.refusal = kNotOneFile;
    return out;
  }
  const std::string path = libraryDir(store) + "/" + *name;
  if (use == RowFileUse::Remove) {
    // The entry itself goes: a link is unlinked, never followed, and a folder is refused where it
    // is removed.
    out.path = path;
    return out;
  }
  const auto real = store.realPath(path);
  if (!real) return out;  // not there (or a link that leads nowhere)
  const auto realLibrary = store.realPath(libraryDir(store));
  // Both sides are resolved, so a library folder that is itself a link still matches. The parent
  // must be equal, not just a prefix: an entry linking to a file in a subfolder of library/ is
  // refused too.
  if (!realLibrary || parentPath(*real) != folderKey(*realLibrary)) {
    out.refusal = kLinksOut;
    return out;
  }
  if (store.isDirectory(*real)) {
    out.refusal = kFolder;
    return out;
  }
  // The path as written goes back, not the resolved one; isOwnedCopy needs the entry's own name to
  // tell a link from a real copy.
  out.path = path;
  return out;
}

bool isOwnedCopy(const ProjectStoreAccess& store, std::string_view storedPath) {
  const RowFile file = ownedRowFile(store, storedPath, RowFileUse::Read);
  if (file.path.empty()) return false;
  const auto real = store.realPath(file.path);
  const auto realLibrary = store.realPath(libraryDir(store));
  return real && realLibrary &&
         folderKey(*real) == folderKey(*realLibrary) + "/" + baseName(file.path);
}

std::optional<std::string> libraryEntryNamedBy(const ProjectStoreAccess& store,
                                               std::string_view storedPath) {
  if (storedPath.empty() || hasNulCharacter(storedPath)) return std::nullopt;
  namespace fsys = std::filesystem;
  const std::string text = normalizeSlashes(storedPath);
  const fsys::path written =
      isAbsolutePath(text) ? fsys::path(text) : fsys::path(store.projectDir()) / text;
  const fsys::path normal = written.lexically_normal();
  const std::string name = normal.filename().string();
  // A path ending in a slash, such as "library/", has an empty last segment and stops here.
  if (!isPlainFileName(name)) return std::nullopt;
  const std::string parent = folderKey(normal.parent_path().generic_string());
  // Equal text is enough, so an entry is named even when its file is not on disk.
  if (parent == libraryDir(store)) return name;
  // A path through a link to the library folder names the same entries.
  const auto realParent = store.realPath(parent);
  const auto realLibrary = store.realPath(libraryDir(store));
  if (realParent && realLibrary && folderKey(*realParent) == folderKey(*realLibrary)) return name;
  return std::nullopt;
}

namespace {

// The real file a stored path reaches, however it is spelled, links resolved.
std::optional<std::string> realFileNamedBy(const ProjectStoreAccess& store,
                                           std::string_view storedPath) {
  if (storedPath.empty() || hasNulCharacter(storedPath)) return std::nullopt;
  const std::string text = normalizeSlashes(storedPath);
  const std::string written = isAbsolutePath(text) ? text : store.projectDir() + "/" + text;
  const auto real = store.realPath(written);
  if (!real || store.isDirectory(*real)) return std::nullopt;
  return folderKey(*real);
}

}  // namespace

void addNamedFile(const ProjectStoreAccess& store, std::string_view storedPath, NamedFiles& named) {
  // The two sets are filled independently: a missing file still adds its entry name, and a link
  // from outside adds only the real file.
  if (auto name = libraryEntryNamedBy(store, storedPath)) named.entries.insert(std::move(*name));
  if (auto real = realFileNamedBy(store, storedPath)) named.files.insert(std::move(*real));
}

bool isStillNamed(const ProjectStoreAccess& store, const std::string& entryPath,
                  const NamedFiles& named) {
  if (named.entries.count(baseName(entryPath))) return true;
  // When the real path cannot be found, or is a folder, the name test above has already decided.
  const auto real = realFileNamedBy(store, entryPath);
  return real && named.files.count(*real) > 0;
}

}  // namespace rk

// internals/library.json, the catalog of a project's media: {version 1, clips (rows in insertion
// order), folders (every folder path in use with its ancestors, sorted)}. Rows stay JSON objects
// so keys this version does not know survive a read and a write.
//
// Blocking file work: call these on the file worker, never on the editor thread.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.h"
#include "store/store.h"

namespace rk::library {

std::string catalogPath(const ProjectStoreAccess& store);

// A missing file reads as {version 1, clips [], folders []}. One that does not parse, is not a
// record or whose clips are not a list is moved aside (`.corrupt-<ms>`) and read the same way;
// one whose folders are not a list keeps a copy of its bytes aside and reads with no folders.
// Either way the session's media sweep removes nothing, and later sweeps keep what the kept
// bytes name or may have named (store/held_media.h). A file that exists but cannot be read throws
// FsError, so nobody writes a default over it.
//
// Rows of one id (a hand edit, a merge of two copies of the catalog) are folded as they are read
// when they stand for one file: rows naming the same file, or naming no file there is, become the
// one row that names it (the copy under the content name first), with the others' folder, tags
// and notes where it has none; the next write stores it so. Rows of one id naming different files
// are left as they are: findRow refuses the id (TwinRowsError) until a rescan sorts them out.
Json readCatalog(const ProjectStoreAccess& store);

// Two rows of one id that name different files: an id door cannot tell which one is meant.
class TwinRowsError : public TavroError {
 public:
  explicit TwinRowsError(const std::string& message) : TavroError("twin_rows", message, true) {}
};

// The atomic replace (temporary sibling, rename) as JSON indented by two spaces, abandoned once
// the store's session has ended. False when abandoned.
bool writeCatalog(const ProjectStoreAccess& store, const Json& catalog);

// The row with this id, or null. Throws TwinRowsError when several rows carry it (rows that stood
// for one file were folded when the catalog was read), so no door acts on the first by chance.
Json* findRow(Json& catalog, std::string_view id);
const Json* findRow(const Json& catalog, std::string_view id);
// True when any row carries the id.
bool hasRow(const Json& catalog, std::string_view id);
// Removes the row with this id; false when there was none. Throws as findRow does.
bool dropRow(Json& catalog, std::string_view id);

// Back slashes to slashes, trimmed, slashes at both ends removed, repeated slashes collapsed; the
// root is "".
std::string normalizeFolder(std::string_view folder);
// The folder and each of its ancestors ("a/b/c" -> "a", "a/b", "a/b/c").
std::vector<std::string> folderChain(const std::string& folder);
// Adds the folder and its ancestors to `folders`, kept sorted and without repeats.
void addFolder(Json& catalog, const std::string& folder);
void sortFolders(Json& catalog);

// A row's folder, normalised ("" for the root).
std::string rowFolder(const Json& row);
// The absolute path of a row's file: its own path when linked, else joined onto the project.
std::string rowAbsolutePath(const ProjectStoreAccess& store, const Json& row);
bool rowIsExternal(const Json& row);

// Seconds since the epoch with a fraction.
double nowSeconds();

}  // namespace rk::library

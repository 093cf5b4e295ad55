// The one rule for the file a catalog row names.
//
// A catalog is a stored file: a hand edit, a sync or merge tool, a project folder copied from
// another machine or plain damage can put any text in a row. A copied (owned) row names exactly
// one file, `library/<name>`, where the name is one plain segment: not empty, not "." or "..", and
// without "/", "\" or NUL. Its file is found with links resolved and must lie in the project's
// real library folder, and it is a file, never a folder. Every door that reads, writes or removes
// a row's file asks here first; anything else names no file of the project.
//
// Blocking file work: call these on the file worker, never on the editor thread.
#pragma once
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "store/store.h"

namespace rk {

// The plain name an owned row's stored path gives, or nothing when the text is not exactly
// "library/<one plain name>".
std::optional<std::string> plainLibraryName(std::string_view storedPath);

// True for a text that may stand as one plain file name (also a catalog id used in a file name).
bool isPlainFileName(std::string_view name);

// What a use of a row's file may do.
enum class RowFileUse {
  // Read the bytes: links resolved, the file in the real library folder, not a folder.
  Read,
  // Remove the entry itself: one file or link (never followed), never a folder.
  Remove,
};

struct RowFile {
  // <project>/library/<name> when the row names a file this use may act on; empty otherwise (a
  // stored path that breaks the rule, or, for a read, a file that is not there).
  std::string path;
  // One sentence when the stored path breaks the rule; it names no machine path.
  std::string refusal;
};

// The file an owned row's stored path names, for the given use.
RowFile ownedRowFile(const ProjectStoreAccess& store, std::string_view storedPath, RowFileUse use);

// True when the stored path names a file the read rule accepts and that file is the entry itself,
// not a file reached through a link (a link in the library is no copy of the project's).
bool isOwnedCopy(const ProjectStoreAccess& store, std::string_view storedPath);

// The name of the library entry a stored path lands on, however it is spelled: relative or
// absolute, with "." segments, repeated or back slashes, or through a link to the library folder.
// Only for telling which files the catalog still names (a removal keeps a file any row names this
// way, linked rows included); never a file to act on.
std::optional<std::string> libraryEntryNamedBy(const ProjectStoreAccess& store,
                                               std::string_view storedPath);

// What the rows of a catalog name: the library entries their stored paths land on, and the real
// files those paths reach with every link resolved. A row's file may be reached through another
// entry (a link inside the library) or from outside (a linked row whose path is a link to a
// library file), so a removal compares real files, not names.
struct NamedFiles {
  std::set<std::string> entries;  // library entry names
  std::set<std::string> files;    // real paths
};

// Adds what one stored path names (any spelling; a path that names nothing adds nothing).
void addNamedFile(const ProjectStoreAccess& store, std::string_view storedPath, NamedFiles& named);

// True when removing the library entry at `entryPath` would take a file the rows still name: the
// entry itself is named, or the real file it reaches is one a row reaches.
bool isStillNamed(const ProjectStoreAccess& store, const std::string& entryPath,
                  const NamedFiles& named);

}  // namespace rk

// The one rule for what stands at a content name, library/<id><ext>: the name the program gives
// its copy of some content. Another tool may have put anything there (a sync tool's half-copied
// file, a link a deduplicating tool left, a folder), so a door never takes whatever is there for
// the copy: only the project's own regular file whose bytes hash to the id counts. Anything else is
// moved aside or replaced before the copy is written, and a user's file is never removed as a
// "duplicate" of it. Import, rescan and copy-into-project all ask here.
//
// Blocking file work: call these on the file worker, never on the editor thread.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "store/store.h"

namespace rk::import {

enum class ContentNameHolds {
  // No entry, or a link that leads nowhere: the copy may be written there.
  Nothing,
  // The project's copy: a regular file in the real library folder, not reached through a link and
  // not a folder, whose bytes hash to the id.
  TheCopy,
  // Anything else: a link to any file (the content's own included), a folder, a file of other
  // bytes or of none, or a file that cannot be read through.
  Other,
};

// What stands at `rel` ("library/<name>") for the content `id` ("media_" + 12 hex digits). A
// known `size` spares hashing a file of another size.
ContentNameHolds whatHoldsContentName(const ProjectStoreAccess& store, const std::string& rel,
                                      const std::string& id,
                                      std::optional<std::uint64_t> size = std::nullopt);

// The content id ("media_" + 12 hex digits of the SHA-256) of the file at an absolute path,
// through the streaming probe where the file access has one, else a whole read under the read
// ceiling; nothing when it cannot be read.
std::optional<std::string> contentIdOf(const ProjectStoreAccess& store, const std::string& path);

// Makes room at `rel` for the copy when something other than the copy stands there: a folder or a
// file is renamed aside in the library under "aside-<6 random letters or digits>-<name>" (a name
// the close-time sweep leaves alone and a rescan may take in), and a link is left for the copy's
// own rename to replace, its target untouched. The aside name, or nothing when nothing moved.
// Throws when the entry cannot be moved.
std::optional<std::string> setAsideAtContentName(const ProjectStoreAccess& store,
                                                 const std::string& rel);

}  // namespace rk::import

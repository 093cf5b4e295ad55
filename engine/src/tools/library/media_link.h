// Linked media that went offline, and linked media brought into the project: relinking after the
// user picked one moved file (its siblings with the same names follow, once their content proves
// to be the same media), and copying a linked file into the project's library.
#pragma once
#include <string>
#include <vector>

#include "lib/errors.h"
#include "lib/json.h"
#include "media/hash_copy.h"
#include "project/coordinator.h"
#include "store/store.h"

namespace rk::library {

// The picked location holds no file (typed by hand, or gone since the pick): the row is left
// offline rather than pointed at nothing and counted as relinked.
class RelinkTargetMissingError : public TavroError {
 public:
  explicit RelinkTargetMissingError(const std::string& name)
      : TavroError(
            "relink_target_missing",
            "there is no file at the picked location ('" + name + "'), so nothing was relinked",
            true) {}
};

struct RelinkResult {
  std::vector<std::string> relinked;  // ids whose path now points at an existing file
  std::size_t remaining = 0;          // linked rows still offline
};

// The chosen row takes the picked path (the user's pick is trusted as the same media, but it must
// be a file that exists: RelinkTargetMissingError otherwise). Every other offline linked
// row is relinked to the file of its name in the picked file's folder, but only when that file's
// SHA-256 matches the row's identifier: a different file that merely shares a name is never
// attached. Written through the project's mutation boundary.
Task<RelinkResult> relinkMedia(ProjectStoreAccess store, std::string id, std::string pickedPath,
                               project::MutationOptions options = {});

// Copies a linked item's file into library/<id><ext> (hashing while it copies, into a temporary
// sibling renamed into place, so a crash never records a half-copied file) and makes the row a
// copy. Answers {ok: true, path} or {ok: false, error}; a file whose content no longer matches
// its identifier is refused instead of being stored under the wrong name.
Task<Json> copyIntoProject(ProjectStoreAccess store, std::string id,
                           project::MutationOptions options = {},
                           media::ByteProgress progress = {});

// Whether a linked row's file is missing.
bool isOffline(const ProjectStoreAccess& store, const Json& row);

}  // namespace rk::library

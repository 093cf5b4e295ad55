// Owned media that a lost catalog may have named.
//
// A catalog that cannot be used is kept aside as `library.json.corrupt-<ms>` and a fresh one takes
// its place. When the kept bytes do not read as a catalog (`[]`, `null`, junk, clips that are not
// a list), nothing says which files of library/ they named, and the fresh catalog names only what
// came after. Every owned file present then, and named by no catalog, is held: the close-time sweep
// keeps it and the bundle reports it, until a catalog names it again (a rescan, the same media
// imported again) or the file is gone. This outlives the session that met the damage, so no later
// close can take what only the lost bytes named.
//
// The record, internals/library.held.json:
//   {"version": 1, "aside": [kept-aside copies accounted for], "media": [file names held]}
#pragma once
#include <string>
#include <vector>

#include "lib/json.h"
#include "store/store.h"

namespace rk {

// The id an owned file of library/ goes by (its name without a final "." and letters or digits,
// when that starts with "media_"), or "" for any other file.
std::string ownedMediaId(const std::string& fileName);

// What a catalog names, as one text: every row's id and path. A file is named when its id occurs
// in it.
std::string catalogNames(const Json& catalog);

// True when the value reads as a catalog row by row: a record whose clips are a list of usable
// rows (isUsableCatalogRow, store/store.h), none of whose absolute paths names the project folder
// given, a folder above it or its library folder.
bool readsAsCatalogRows(const Json& catalog, std::string_view projectDir = {});

// The file names of library/ held for a lost catalog; `library` is the folder's listing and
// `named` what the current catalog names. Reads only: a kept-aside copy not yet accounted for, or
// a record not of its shape, holds every owned file the catalog does not name. Throws when the
// record or a kept-aside copy exists but cannot be read.
std::vector<std::string> heldMedia(const ProjectStoreAccess& store,
                                   const std::vector<DirEntry>& library, const std::string& named);

// heldMedia, with the kept-aside copies accounted for and the names a catalog took back dropped,
// written down so the next session holds the same files. Throws when the record cannot be read or
// written: the caller then removes nothing.
std::vector<std::string> settleHeldMedia(const ProjectStoreAccess& store,
                                         const std::vector<DirEntry>& library,
                                         const std::string& named);

}  // namespace rk

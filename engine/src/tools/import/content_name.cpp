/*
 * Decides whether a library entry is the project's copy of some content, and moves a wrong one out
 * of the way. The cheap checks on name, existence, ownership and size come first, because the last
 * one may read the whole file to hash it.
 */
#include "tools/import/content_name.h"

#include "lib/base36.h"
#include "media/hash_copy.h"
#include "store/row_file.h"

namespace rk::import {

namespace {

// The entry itself is the library's, not a link leading elsewhere.
bool isOwnEntry(const ProjectStoreAccess& store, const std::string& path) {
  const auto real = store.realPath(path);
  const auto library = store.realPath(parentPath(path));
  // Both sides are resolved, so a library folder that is itself a link still matches, while an
  // entry linking to another file resolves to a different path and fails.
  return real && library && folderKey(*real) == folderKey(*library) + "/" + baseName(path);
}

}  // namespace

std::optional<std::string> contentIdOf(const ProjectStoreAccess& store, const std::string& path) {
  try {
    if (auto probe = store.probeMedia(path, 0)) return "media_" + probe->id12;
    const Bytes bytes = store.readBytes(path);
    return "media_" + media::sha256Hex(std::string_view(reinterpret_cast<const char*>(bytes.data()),
                                                        bytes.size()))
                          .substr(0, 12);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

ContentNameHolds whatHoldsContentName(const ProjectStoreAccess& store, const std::string& rel,
                                      const std::string& id, std::optional<std::uint64_t> size) {
  if (!plainLibraryName(rel)) return ContentNameHolds::Other;
  const std::string path = joinPath({store.projectDir(), rel});
  if (!store.exists(path)) return ContentNameHolds::Nothing;
  if (!isOwnedCopy(store, rel)) return ContentNameHolds::Other;
  if (size) {
    const auto actual = store.byteSize(path);
    // Only a known, different size settles it; when the size cannot be read, the hash decides.
    if (actual && *actual != *size) return ContentNameHolds::Other;
  }
  // An unreadable file gives no id, which never equals `id`, so it counts as Other.
  return contentIdOf(store, path) == id ? ContentNameHolds::TheCopy : ContentNameHolds::Other;
}

std::optional<std::string> setAsideAtContentName(const ProjectStoreAccess& store,
                                                 const std::string& rel) {
  const std::string path = joinPath({store.projectDir(), rel});
  if (!store.exists(path) || !isOwnEntry(store, path)) return std::nullopt;
  const std::string folder = parentPath(path);
  for (;;) {
    const std::string name = "aside-" + randomBase36(6) + "-" + baseName(path);
    const std::string aside = joinPath({folder, name});
    // Name taken: draw another.
    if (store.exists(aside)) continue;
    store.rename(path, aside);
    return name;
  }
}

}  // namespace rk::import

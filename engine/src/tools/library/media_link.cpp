/*
 * Points linked catalog rows at moved files, and turns a linked row into a copy inside the
 * project. Both operations do their slow file work (probing, hashing, copying) first, outside the
 * project mutation. The commit then reads the catalog afresh, edits rows by id and writes it back,
 * carrying over only ids and paths, since the catalog may have changed in between. Listeners are
 * notified only after a commit that changed a row.
 */
#include "tools/library/media_link.h"

#include <algorithm>

#include "lib/atomic_write.h"
#include "media/linked_scope.h"
#include "project/runtime.h"
#include "store/paths.h"
#include "store/row_file.h"
#include "tools/import/content_name.h"
#include "tools/import/register.h"
#include "tools/library/catalog.h"

namespace rk::library {

namespace {

using project::DocumentPtr;
using project::MutationContext;

using project::onFiles;

// "media_" and 12 lower-case hex digits: the id an import gives a file's content.
bool isContentId(const std::string& id) {
  // The length test (6 + 12 = 18) comes first, so begin() + 6 below stays inside the string.
  if (id.size() != 18 || id.compare(0, 6, "media_") != 0) return false;
  return std::all_of(id.begin() + 6, id.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A row with no filename falls back to the last part of its path.
std::string nameOf(const Json& row) {
  std::string name = textOf(row, "filename");
  if (name.empty()) name = baseName(textOf(row, "path"));
  return name;
}

// Looks at the disk for each linked row, so callers run it inside onFiles.
std::size_t countOffline(const ProjectStoreAccess& store, const Json& catalog) {
  std::size_t n = 0;
  for (const auto& row : catalog["clips"]) {
    if (row.is_object() && isOffline(store, row)) ++n;
  }
  return n;
}

}  // namespace

// A row that is not external is never offline, even if its file is gone from the library folder.
bool isOffline(const ProjectStoreAccess& store, const Json& row) {
  return rowIsExternal(row) && !store.exists(normalizeSlashes(textOf(row, "path")));
}

Task<RelinkResult> relinkMedia(ProjectStoreAccess store, std::string id, std::string pickedPath,
                               project::MutationOptions options) {
  const std::string picked = normalizeSlashes(pickedPath);
  const std::string folder = parentPath(picked);

  // Candidates by name, verified by content before any lease is taken.
  auto findCandidates = [store, id, picked, folder] {
    // Throwing here ends the call before the mutation starts, so a bad pick leaves the catalog
    // untouched.
    if (!isAbsolutePath(picked) || hasNulCharacter(picked) || !store.exists(picked) ||
        store.isDirectory(picked)) {
      throw RelinkTargetMissingError(baseName(picked));
    }
    // Maps row id to the file proven to hold that row's content; the commit looks rows up in it by
    // id.
    std::map<std::string, std::string> verified;
    const Json catalog = readCatalog(store);
    for (const auto& row : catalog["clips"]) {
      if (!row.is_object() || !rowIsExternal(row)) continue;
      const std::string rowId = textOf(row, "id");
      // The chosen row is left out because it takes the picked path without a content check, and
      // rows whose file is still present keep their path.
      if (rowId == id || !isOffline(store, row)) continue;
      // With D:/shoot/a.mov picked, an offline row named b.mov is looked for at D:/shoot/b.mov.
      const std::string candidate = joinPath({folder, nameOf(row)});
      if (!store.exists(candidate) || store.isDirectory(candidate)) continue;
      // A sibling that can't be probed is skipped and stays offline, so one bad file doesn't stop
      // the others from being relinked.
      try {
        const auto probe = store.probeMedia(candidate, 0);
        if (probe && "media_" + probe->id12 == rowId) verified[rowId] = candidate;
      } catch (const std::exception&) {
      }
    }
    return verified;
  };
  auto step48 = onFiles(findCandidates);
  const auto verified = co_await std::move(step48);

  project::CommitFn<RelinkResult> commit =
      [store, id, picked, verified](DocumentPtr, MutationContext* ctx) -> Task<RelinkResult> {
    auto apply = [store, id, picked, verified] {
      Json catalog = readCatalog(store);
      RelinkResult result;
      for (auto& row : catalog["clips"]) {
        if (!row.is_object() || !rowIsExternal(row)) continue;
        const std::string rowId = textOf(row, "id");
        // The chosen row is repointed whether or not its old file still exists; an id that matches
        // no linked row simply adds nothing to the result.
        if (rowId == id) {
          row["path"] = picked;
          result.relinked.push_back(rowId);
          continue;
        }
        // Both conditions are tested again because time has passed since the candidates were
        // verified: a row may have come back online, or its candidate may have vanished.
        if (!isOffline(store, row)) continue;
        if (auto it = verified.find(rowId); it != verified.end() && store.exists(it->second)) {
          row["path"] = it->second;
          result.relinked.push_back(rowId);
        }
      }
      const bool written = writeCatalog(store, catalog);
      // Nothing reached the disk, so the in-memory edits are dropped: the answer lists no relinked
      // rows and counts offline ones from the stored catalog.
      if (!written) {
        RelinkResult abandoned;
        abandoned.remaining = countOffline(store, readCatalog(store));
        return std::pair{false, abandoned};
      }
      // Counted on the edited rows, so those just relinked to existing files no longer add to it.
      result.remaining = countOffline(store, catalog);
      return std::pair{true, result};
    };
    // Must come before the write in apply, so that a mutation no longer allowed to commit stops
    // with the catalog unchanged.
    if (ctx) ctx->assertCanCommit();
    auto step49 = onFiles(apply);
    auto [written, result] = co_await std::move(step49);
    if (written && !result.relinked.empty() && ctx) ctx->markCommitted();
    co_return result;
  };
  RelinkResult result;
  // A rejected mutation is reported as nothing relinked, while other errors pass through. The flag
  // carries that out of the handler, because C++ forbids co_await inside a catch block and the
  // recount below needs one.
  bool refused = false;
  try {
    auto future = project::runProjectMutation<RelinkResult>(store.projectDir(), "library.relink",
                                                            commit, options);
    auto step50 = future.wait();
    result = co_await std::move(step50);
  } catch (...) {
    if (!project::isMutationRejected(std::current_exception())) throw;
    refused = true;
  }
  if (refused) {
    auto step51 = onFiles([store] { return countOffline(store, readCatalog(store)); });
    result.remaining = co_await std::move(step51);
    co_return result;
  }
  if (!result.relinked.empty()) {
    auto step52 = onFiles([store] { return readCatalog(store); });
    const Json catalog = co_await std::move(step52);
    // Only paths that were committed are allowed as linked media. A row deleted since the commit
    // is not found and is passed over.
    for (const auto& rid : result.relinked) {
      if (const Json* row = findRow(catalog, rid)) media::allowLinkedMedia(textOf(*row, "path"));
    }
    import::notifyLibraryChanged(store.projectDir());
  }
  co_return result;
}

// Runs in stages: find and check the row, copy and hash the file, commit the new path, and remove
// the new copy if the commit did not happen. Expected problems come back as {ok: false}; an
// unexpected commit error is thrown after the cleanup.
Task<Json> copyIntoProject(ProjectStoreAccess store, std::string id,
                           project::MutationOptions options, media::ByteProgress progress) {
  auto step53 = onFiles([store] { return readCatalog(store); });
  const Json catalog = co_await std::move(step53);
  // Points into the catalog above, which therefore has to outlive every use of row.
  const Json* row = nullptr;
  std::string twins;
  try {
    row = findRow(catalog, id);
  } catch (const TwinRowsError& e) {
    twins = e.what();
  }
  if (!twins.empty()) co_return Json{{"ok", false}, {"error", twins}};
  if (!row) co_return Json{{"ok", false}, {"error", "unknown media " + id}};
  // The item is already a project copy, so this succeeds with its current path and touches no
  // file.
  if (!rowIsExternal(*row)) co_return Json{{"ok", true}, {"path", textOf(*row, "path")}};
  const std::string source = normalizeSlashes(textOf(*row, "path"));
  const std::string name = nameOf(*row);
  // The copy is named after the content's id: an id of any other form (one that climbs, say,
  // from a catalog written elsewhere) names no file of the library.
  const std::string rel = "library/" + id + import::extWithDot(baseName(source));
  if (!isContentId(id) || !plainLibraryName(rel) || hasNulCharacter(source)) {
    co_return Json{{"ok", false},
                   {"error", "'" + name + "' can't be copied in: its library entry is not one " +
                                 "this program wrote"}};
  }
  auto step54 = onFiles([store, source] { return store.exists(source); });
  const bool present = co_await std::move(step54);
  if (!present) {
    co_return Json{{"ok", false},
                   {"error", "'" + name + "' is offline — relink it before copying it in"}};
  }

  const std::string destination = joinPath({store.projectDir(), rel});
  // Returns "present" (the library already holds these bytes), "changed" (the source no longer
  // matches the id) or "wrote" (a new file was put in place). The last one decides whether a
  // failed commit must delete the file.
  auto copy = [store, source, destination, rel, id, progress]() -> std::string {
    // Only the project's own copy of these bytes counts; a link in its place is replaced by the
    // copy, and a folder or a file of other bytes is set aside first.
    const import::ContentNameHolds holds =
        import::whatHoldsContentName(store, rel, id, store.byteSize(source));
    if (holds == import::ContentNameHolds::TheCopy) return "present";
    store.prepareFolder(parentPath(destination));
    const std::string temp = bytesTempPath(destination, randomTempSuffix());
    media::CopyOptions copyOptions;
    copyOptions.progress = progress;
    const auto hashed = media::copyHashing(source, temp, copyOptions);
    // The hash comes from the bytes just copied, not from an earlier read, so a source edited at
    // any time since linking is caught here.
    if ("media_" + hashed.id12 != id) {
      store.removeFile(temp);
      return "changed";
    }
    try {
      // Done only once the new copy has proved good, so a changed source never displaces what
      // already sits at that name.
      if (holds == import::ContentNameHolds::Other) import::setAsideAtContentName(store, rel);
      store.rename(temp, destination);
    } catch (...) {
      store.removeFile(temp);
      throw;
    }
    return "wrote";
  };
  std::string problem;
  try {
    auto step55 = onFiles(copy);
    problem = co_await std::move(step55);
  } catch (const std::exception& e) {
    co_return Json{{"ok", false},
                   {"error", "couldn't copy '" + name + "' into the project: " + e.what()}};
  }
  if (problem == "changed") {
    co_return Json{{"ok", false},
                   {"error", "'" + name +
                                 "' has changed since it was linked — import it again to copy "
                                 "the new content in"}};
  }

  project::CommitFn<bool> commit = [store, id, rel](DocumentPtr,
                                                    MutationContext* ctx) -> Task<bool> {
    auto step56 = onFiles([store] { return readCatalog(store); });
    Json catalog = co_await std::move(step56);
    // Looked up again by id because the row may have been removed while the file was being copied;
    // returning false leads to the cleanup below.
    Json* row = findRow(catalog, id);
    if (!row) co_return false;
    (*row)["path"] = rel;
    // The new path and the dropped external mark go out in one write, so the stored row is never
    // half linked and half copied.
    row->erase("external");
    if (ctx) ctx->assertCanCommit();
    auto step57 = onFiles([store, catalog] { return writeCatalog(store, catalog); });
    const bool written = co_await std::move(step57);
    if (written && ctx) ctx->markCommitted();
    co_return written;
  };
  bool written = false;
  // Held instead of thrown at once, so that the copy can be removed first; that removal needs a
  // co_await, which a catch block can't contain.
  std::exception_ptr failure;
  try {
    auto future = project::runProjectMutation<bool>(store.projectDir(), "library.copy_into_project",
                                                    commit, options);
    auto step58 = future.wait();
    written = co_await std::move(step58);
  } catch (...) {
    if (!project::isMutationRejected(std::current_exception())) failure = std::current_exception();
  }
  if (!written) {
    // The row still points at the linked file: a copy this call made would be referenced by
    // nothing, so it goes.
    if (problem == "wrote") {
      // A failed removal is swallowed so that it can't hide the reason the commit did not go
      // through.
      auto drop = onFiles([store, destination] {
        try {
          store.removeFile(destination);
        } catch (...) {
        }
      });
      co_await std::move(drop);
    }
    if (failure) std::rethrow_exception(failure);
    co_return Json{{"ok", false}, {"error", "the project closed before the copy was recorded"}};
  }
  import::notifyLibraryChanged(store.projectDir());
  co_return Json{{"ok", true}, {"path", rel}};
}

}  // namespace rk::library

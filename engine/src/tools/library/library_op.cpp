#include "tools/library/library_op.h"

#include <cerrno>
#include <chrono>
#include <map>
#include <set>

#include "contract/call_reading.h"
#include "edit/engine.h"
#include "lib/base36.h"
#include "media/formats.h"
#include "media/hash_copy.h"
#include "project/gate.h"
#include "project/runtime.h"
#include "store/row_file.h"
#include "tools/import/content_name.h"
#include "tools/import/register.h"
#include "tools/library/catalog.h"
#include "tools/library/media_link.h"

namespace rk::library {

namespace {

using project::DocumentPtr;
using project::MutationContext;

using project::onFiles;

Json refuse(const std::string& error) {
  return Json{{"ok", false}, {"error", error}};
}

std::string textArg(const Json& args, const char* key) {
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool has(const Json& args, const char* key) {
  return args.contains(key);
}

// An item's thumbnail goes with it; failures are ignored. A catalog written elsewhere may hold an
// id that names no file in the cache ("../x", a NUL): such an item has no thumbnail to remove.
void removeThumbnailQuietly(const ProjectStoreAccess& store, const std::string& id) {
  const std::string name = id + ".jpg";
  if (!isPlainFileName(name)) return;
  try {
    store.removeFile(store.artifactPath("thumbnails/" + name));
  } catch (...) {
  }
}

// What the catalog's rows name, however a row spells its path, whether it is copied or linked and
// whether it reaches the file through a link: a file any of them names is never removed.
NamedFiles namedEntries(const ProjectStoreAccess& store, const Json& catalog) {
  NamedFiles out;
  for (const auto& row : catalog["clips"]) {
    if (row.is_object()) addNamedFile(store, textOf(row, "path"), out);
  }
  return out;
}

// What removing a row's file did.
struct FileRemoval {
  Json removed = nullptr;  // the file's path, when it went (or was already gone)
  std::string left;        // why it stayed, as a sentence, when the row names no file of its own
};

// Removes the one file a copied row owns, unless a row left in the catalog still names it. A
// linked file is the user's own; a stored path that is not one plain name in library/ names no
// file to remove; a folder is never removed for a row.
FileRemoval removeRowFile(const ProjectStoreAccess& store, const Json& row,
                          const NamedFiles& stillNamed) {
  FileRemoval out;
  if (rowIsExternal(row)) return out;
  const RowFile file = ownedRowFile(store, textOf(row, "path"), RowFileUse::Remove);
  if (!file.refusal.empty()) {
    out.left = "the file was left in place: " + file.refusal;
    return out;
  }
  if (isStillNamed(store, file.path, stillNamed)) return out;
  try {
    store.removeFile(file.path);
  } catch (const FsError& e) {
    if (e.osError() == EISDIR) {
      out.left = "the file was left in place: its stored path names a folder, not a file";
      return out;
    }
    // Already gone, or refused by the system: nothing more to do for the row.
  } catch (...) {
  }
  out.removed = file.path;
  return out;
}

// A write abandoned because the session ended is the closing refusal.
class CatalogAbandoned : public ProjectClosingError {
 public:
  CatalogAbandoned() : ProjectClosingError("library write abandoned — the project session ended") {}
};

void writeOrThrow(const ProjectStoreAccess& store, const Json& catalog) {
  if (!writeCatalog(store, catalog)) throw CatalogAbandoned();
}

bool inFolder(const std::string& rowFolder, const std::string& folder, bool recursive) {
  if (rowFolder == folder) return true;
  if (!recursive) return false;
  if (folder.empty()) return true;
  return rowFolder.size() > folder.size() && rowFolder.compare(0, folder.size(), folder) == 0 &&
         rowFolder[folder.size()] == '/';
}

std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// ---- reads ----

Json listAction(const ProjectStoreAccess& store, const Json& args) {
  const Json catalog = readCatalog(store);
  const bool filtered = has(args, "folder") && args["folder"].is_string();
  const std::string folder = filtered ? normalizeFolder(args["folder"].get<std::string>()) : "";
  const bool recursive = !(args.contains("recursive") && args["recursive"].is_boolean() &&
                           !args["recursive"].get<bool>());
  Json clips = Json::array();
  for (const auto& row : catalog["clips"]) {
    if (!row.is_object()) continue;
    if (filtered && !inFolder(rowFolder(row), folder, recursive)) continue;
    Json out = row;
    if (rowIsExternal(row)) out["offline"] = isOffline(store, row);
    clips.push_back(std::move(out));
  }
  return Json{{"ok", true}, {"clips", clips}};
}

Json getAction(const ProjectStoreAccess& store, const std::string& id) {
  const Json catalog = readCatalog(store);
  const Json* row = findRow(catalog, id);
  if (!row) return refuse("unknown clip id " + id);
  return Json{{"ok", true}, {"clip", *row}};
}

Json resolveAction(const ProjectStoreAccess& store, const Json& args) {
  std::string ref = trim(textArg(args, "id"));
  if (ref.empty()) ref = trim(textArg(args, "id_or_path"));
  if (ref.empty()) return refuse("resolve: an id or path is required");
  const Json catalog = readCatalog(store);
  if (const Json* row = findRow(catalog, ref))
    return Json{{"ok", true}, {"path", textOf(*row, "path")}};
  // A model's reference never reaches outside the project.
  if (auto abs = store.resolveMediaRef(ref)) return Json{{"ok", true}, {"path", store.toRef(*abs)}};
  if (ref.rfind("media_", 0) == 0) return refuse("resolve: unknown library id " + ref);
  return refuse("resolve: nothing matches " + ref);
}

// ---- writes (each runs on the file worker, inside the lease) ----

Json updateAction(const ProjectStoreAccess& store, const Json& args, bool onlyFolder) {
  const std::string id = trim(textArg(args, "id"));
  Json catalog = readCatalog(store);
  Json* row = findRow(catalog, id);
  if (!row) return refuse("update: unknown clip id " + id);
  if (!onlyFolder) {
    if (args.contains("filename") && args["filename"].is_string()) {
      const std::string name = trim(args["filename"].get<std::string>());
      if (!name.empty()) (*row)["filename"] = name;
    }
  }
  if (args.contains("folder")) {
    const std::string folder =
        args["folder"].is_string() ? normalizeFolder(args["folder"].get<std::string>()) : "";
    if (folder.empty()) {
      row->erase("folder");
    } else {
      (*row)["folder"] = folder;
      addFolder(catalog, folder);
    }
  }
  if (!onlyFolder) {
    if (args.contains("tags") && args["tags"].is_array()) {
      Json tags = Json::array();
      for (const auto& t : args["tags"]) {
        if (!t.is_string()) continue;
        const std::string tag = trim(t.get<std::string>());
        if (!tag.empty()) tags.push_back(tag);
      }
      (*row)["tags"] = tags;
    }
    if (args.contains("notes") && args["notes"].is_string()) (*row)["notes"] = args["notes"];
  }
  Json clip = *row;
  writeOrThrow(store, catalog);
  return Json{{"ok", true}, {"clip", clip}};
}

Json createFolderAction(const ProjectStoreAccess& store, const Json& args) {
  const std::string folder = normalizeFolder(textArg(args, "folder"));
  if (folder.empty()) return refuse("create_folder: name is empty");
  Json catalog = readCatalog(store);
  addFolder(catalog, folder);
  writeOrThrow(store, catalog);
  return Json{{"ok", true}, {"folders", catalog["folders"]}};
}

Json renameFolderAction(const ProjectStoreAccess& store, const Json& args) {
  const std::string from = normalizeFolder(textArg(args, "old"));
  const std::string to = normalizeFolder(textArg(args, "new"));
  if (from.empty()) return refuse("rename_folder: old name is empty");
  if (to.empty()) return refuse("rename_folder: new name is empty");
  Json catalog = readCatalog(store);
  std::size_t moved = 0;
  for (auto& row : catalog["clips"]) {
    if (!row.is_object()) continue;
    const std::string f = rowFolder(row);
    if (!inFolder(f, from, true)) continue;
    row["folder"] = to + f.substr(from.size());
    ++moved;
  }
  Json kept = Json::array();
  for (const auto& f : catalog["folders"]) {
    if (f.is_string() && !inFolder(f.get<std::string>(), from, true)) kept.push_back(f);
  }
  catalog["folders"] = kept;
  for (const auto& f : folderChain(to)) catalog["folders"].push_back(f);
  for (const auto& row : catalog["clips"]) {
    if (!row.is_object()) continue;
    for (const auto& f : folderChain(rowFolder(row))) catalog["folders"].push_back(f);
  }
  sortFolders(catalog);
  writeOrThrow(store, catalog);
  return Json{{"ok", true}, {"old", from}, {"new", to}, {"clips_moved", moved}};
}

Json deleteFolderAction(const ProjectStoreAccess& store, const Json& args) {
  const std::string folder = normalizeFolder(textArg(args, "folder"));
  if (folder.empty()) return refuse("delete_folder: name is empty");
  const bool force = contract::libraryOpForce(args);
  Json catalog = readCatalog(store);
  std::vector<Json> members;
  for (const auto& row : catalog["clips"]) {
    if (row.is_object() && inFolder(rowFolder(row), folder, true)) members.push_back(row);
  }
  if (!members.empty() && !force) {
    return refuse("delete_folder: " + folder + " contains " + std::to_string(members.size()) +
                  " clip(s); move them out first or pass force=true.");
  }
  Json removed = Json::array();
  Json left = Json::array();
  Json rest = Json::array();
  for (auto& row : catalog["clips"]) {
    if (!(row.is_object() && inFolder(rowFolder(row), folder, true)))
      rest.push_back(std::move(row));
  }
  catalog["clips"] = std::move(rest);
  NamedFiles stillNamed = namedEntries(store, catalog);
  for (const auto& row : members) {
    const std::string id = textOf(row, "id");
    const FileRemoval removal = removeRowFile(store, row, stillNamed);
    if (!removal.left.empty()) left.push_back(Json{{"id", id}, {"reason", removal.left}});
    // Two members naming one file: it goes once.
    if (removal.removed.is_string())
      stillNamed.entries.insert(baseName(removal.removed.get<std::string>()));
    removeThumbnailQuietly(store, id);
    removed.push_back(id);
  }
  Json kept = Json::array();
  for (const auto& f : catalog["folders"]) {
    if (f.is_string() && !inFolder(f.get<std::string>(), folder, true)) kept.push_back(f);
  }
  catalog["folders"] = kept;
  writeOrThrow(store, catalog);
  Json out{{"ok", true}, {"folder", folder}, {"removed_clip_ids", removed}};
  if (!left.empty()) out["files_left"] = left;
  return out;
}

// Rows of one id that name different files (rows standing for one file were folded when the
// catalog was read): each file is hashed. Rows whose files hold the id's content keep one row, the
// content name's first; their other files are byte copies of it. A row whose file holds other
// content takes that content's id when no row has it, so each row names its own file under its
// own id. A file that cannot be read leaves its row as it is. Answers the ids given anew.
Json sortOutTwinRows(const ProjectStoreAccess& store, Json& catalog) {
  Json reassigned = Json::array();
  Json& clips = catalog["clips"];
  std::map<std::string, std::vector<std::size_t>> byId;
  for (std::size_t i = 0; i < clips.size(); ++i) {
    if (clips[i].is_object() && !textOf(clips[i], "id").empty()) {
      byId[textOf(clips[i], "id")].push_back(i);
    }
  }
  std::set<std::size_t> dropped;
  for (const auto& [id, twins] : byId) {
    if (twins.size() < 2) continue;
    std::vector<std::size_t> holders;
    for (std::size_t i : twins) {
      Json& row = clips[i];
      const std::string file =
          rowIsExternal(row) ? normalizeSlashes(textOf(row, "path"))
                             : ownedRowFile(store, textOf(row, "path"), RowFileUse::Read).path;
      if (file.empty() || hasNulCharacter(file)) continue;
      const auto content = import::contentIdOf(store, file);
      if (!content) continue;
      if (*content == id) {
        holders.push_back(i);
      } else if (!hasRow(catalog, *content)) {
        row["id"] = *content;
        reassigned.push_back(Json{{"from", id}, {"to", *content}, {"path", textOf(row, "path")}});
      }
    }
    if (holders.size() < 2) continue;
    std::size_t keep = holders.front();
    for (std::size_t i : holders) {
      const auto name = plainLibraryName(textOf(clips[i], "path"));
      if (!rowIsExternal(clips[i]) && name && name->rfind(id + ".", 0) == 0) keep = i;
    }
    for (std::size_t i : holders) {
      if (i != keep) dropped.insert(i);
    }
  }
  if (!dropped.empty()) {
    Json out = Json::array();
    for (std::size_t i = 0; i < clips.size(); ++i) {
      if (!dropped.count(i)) out.push_back(std::move(clips[i]));
    }
    clips = std::move(out);
  }
  return reassigned;
}

// Rescan: files in library/ that have no row get one; copied rows whose file is gone are dropped.
// Media still being generated is left alone: its row waits for bytes that have not landed, and its
// file (named after the pending id) is not under a content name on purpose.
Json rescanAction(const ProjectStoreAccess& store) {
  Json catalog = readCatalog(store);
  const Json reassigned = sortOutTwinRows(store, catalog);
  Json added = Json::array();
  Json removedRows = Json::array();
  Json removedDups = Json::array();
  Json offline = Json::array();
  const std::string libraryDir = joinPath({store.projectDir(), "library"});

  // The entries rows name, however spelled, linked rows included: a named file keeps its name.
  const NamedFiles referenced = namedEntries(store, catalog);

  std::vector<DirEntry> entries;
  try {
    entries = store.readDir(libraryDir);
  } catch (const std::exception&) {
  }
  for (const auto& entry : entries) {
    // A link is no copy of the project's: what it points at is not the project's to take in.
    if (entry.isDirectory || entry.isSymlink) continue;
    const auto kind = media::kindOf(entry.name);
    if (!kind || *kind != media::MediaKind::Video) continue;
    // Generated media keeps the name its pending row announced, whether or not it landed yet.
    if (entry.name.rfind("media_gen_", 0) == 0) continue;
    const std::string abs = joinPath({libraryDir, entry.name});
    std::string id12;
    std::uint64_t size = 0;
    try {
      if (auto probe = store.probeMedia(abs, 0)) {
        id12 = probe->id12;
        size = probe->size;
      } else {
        const Bytes bytes = store.readBytes(abs);
        id12 = media::sha256Hex(
                   std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()))
                   .substr(0, 12);
        size = bytes.size();
      }
    } catch (const std::exception&) {
      continue;  // unreadable, or too large to read whole without a streaming hash
    }
    const std::string id = "media_" + id12;
    const std::string ext = import::extWithDot(entry.name);
    const std::string canonical = id + ext;
    if (entry.name != canonical) {
      // A file a row points at keeps its name: renaming it would take it from under its row.
      if (isStillNamed(store, joinPath({libraryDir, entry.name}), referenced)) continue;
      const std::string target = joinPath({libraryDir, canonical});
      // Only the project's own copy of these very bytes makes this file a duplicate. Anything
      // else at the name (a link, even to this file; a folder; a file of other bytes) is moved
      // aside or replaced, and this file, perhaps the only copy, takes the name.
      const import::ContentNameHolds holds =
          import::whatHoldsContentName(store, "library/" + canonical, id, size);
      if (holds == import::ContentNameHolds::TheCopy) {
        try {
          store.removeFile(abs);
        } catch (...) {
          continue;
        }
        removedDups.push_back(entry.name);
      } else if (store.canRename()) {
        try {
          if (holds == import::ContentNameHolds::Other) {
            import::setAsideAtContentName(store, "library/" + canonical);
          }
          store.rename(abs, target);
        } catch (const std::exception&) {
          continue;
        }
      } else {
        continue;
      }
    }
    if (!hasRow(catalog, id)) {
      Json row = Json::object();
      row["id"] = id;
      row["filename"] = canonical;
      row["path"] = "library/" + canonical;
      row["kind"] = "video";
      row["size_bytes"] = size;
      row["added_by"] = "rescan";
      catalog["clips"].push_back(row);
      added.push_back(id);
    }
  }

  Json kept = Json::array();
  for (auto row : catalog["clips"]) {
    // A row that is not a record is written back as it is: it may be all that is left of one.
    if (!row.is_object()) {
      kept.push_back(row);
      continue;
    }
    const std::string status = textOf(row, "status");
    const std::string path = textOf(row, "path");
    if (rowIsExternal(row)) {
      if (isOffline(store, row)) offline.push_back(textOf(row, "id"));
      kept.push_back(row);
    } else if (status == "generating" || status == "failed" ||
               store.exists(rowAbsolutePath(store, row))) {
      // A file spelled another way ("library/./x", "<project>/library/x") is named plainly, so
      // every door finds it.
      if (!plainLibraryName(path)) {
        if (auto name = libraryEntryNamedBy(store, path)) {
          const std::string plain = "library/" + *name;
          if (!ownedRowFile(store, plain, RowFileUse::Read).path.empty()) row["path"] = plain;
        }
      }
      kept.push_back(row);
    } else {
      removedRows.push_back(textOf(row, "id"));
    }
  }
  catalog["clips"] = kept;
  writeOrThrow(store, catalog);
  Json out{{"ok", true},
           {"added", added},
           {"removed_catalog_rows", removedRows},
           {"removed_dup_files", removedDups},
           {"offline_external", offline}};
  if (!reassigned.empty()) out["reassigned_ids"] = reassigned;
  return out;
}

// ---- the cascade delete ----

std::vector<std::string> usingClipIds(const ProjectStoreAccess& store,
                                      const edit::Timeline& timeline, const Json& row) {
  const std::string rowPath = textOf(row, "path");
  const std::string rowAbs = rowAbsolutePath(store, row);
  std::vector<std::string> ids;
  for (const auto& track : timeline.tracks) {
    for (const auto& clip : track.clips) {
      if (!clip.media_ref) continue;
      const std::string& ref = *clip.media_ref;
      bool uses = ref == rowPath;
      if (!uses) {
        const auto resolved = store.resolveRef(ref);
        uses = resolved && *resolved == rowAbs;
      }
      if (uses) ids.push_back(clip.idText());
    }
  }
  return ids;
}

// The row an undo put back, as it was deleted: its id, file and the import that made it. Renames,
// folders, tags and notes given since do not make it another row.
bool isSameRow(const Json& a, const Json& b) {
  if (!a.is_object() || !b.is_object()) return false;
  for (const char* key : {"id", "path", "added_at", "added_by", "size_bytes"}) {
    if (a.value(key, Json()) != b.value(key, Json())) return false;
  }
  return true;
}

edit::Mutate removeClipsMutation(std::set<std::string> ids) {
  return [ids](edit::Timeline& t) -> std::optional<Json> {
    std::size_t removed = 0;
    for (auto& track : t.tracks) {
      const auto before = track.clips.size();
      erase_if(track.clips, [&](const timeline::Clip& c) { return ids.count(c.idText()) > 0; });
      removed += before - track.clips.size();
    }
    return Json{{"removed", removed}};
  };
}

Task<Json> deleteAction(ProjectStoreAccess store, std::string id, DocumentPtr doc,
                        MutationContext* ctx) {
  auto step37 = onFiles([store] { return readCatalog(store); });
  Json catalog = co_await std::move(step37);
  const Json* found = findRow(catalog, id);
  if (!found) co_return refuse("delete: unknown clip id " + id);
  const Json row = *found;
  const bool external = rowIsExternal(row);

  std::optional<edit::Timeline> timeline;
  try {
    auto load = edit::loadTimeline(store);
    timeline = co_await std::move(load);
  } catch (...) {
    // No readable timeline: no clips are matched.
  }
  std::vector<std::string> using_;
  if (timeline) {
    auto step38 = onFiles([store, t = *timeline, row] { return usingClipIds(store, t, row); });
    using_ = co_await std::move(step38);
  }
  const std::set<std::string> usingSet(using_.begin(), using_.end());

  if (!using_.empty() && doc) {
    const std::string tag = "libdel:" + id + ":" + std::to_string(nowMs()) + ":" + randomBase36(6);
    auto apply =
        edit::applyTaggedInGate(store, doc, "library.delete", removeClipsMutation(usingSet), tag);
    const Json receipt = co_await std::move(apply);
    if (!receipt.value("ok", false)) {
      co_return refuse("delete: could not remove using clips — " + textOf(receipt, "error"));
    }
    std::string writeError;
    try {
      if (ctx) ctx->assertCanCommit();
      auto step39 = onFiles([store, id] {
        Json fresh = readCatalog(store);
        dropRow(fresh, id);
        writeOrThrow(store, fresh);
      });
      co_await std::move(step39);
    } catch (const std::exception& e) {
      writeError = e.what();
    }
    if (!writeError.empty()) {
      auto revert = edit::revertTaggedInGate(store, doc, tag);
      co_await std::move(revert);
      co_return refuse("delete: could not update the library catalog (" + writeError +
                       ") — no changes were made");
    }
    if (ctx) ctx->markCommitted();
    // The bytes stay so that undo has something to restore; the close-time sweep removes them
    // once no history step can refer to them.
    auto step40 = onFiles([store, id] { removeThumbnailQuietly(store, id); });
    co_await std::move(step40);
    // Undo and redo act on the very row deleted, never on another that carries its id by now
    // (the same media imported again after the delete, with its own name and folder).
    project::CompositeCompanion companion;
    companion.onUndo = [store, row, id]() -> Task<void> {
      auto step41 = onFiles([store, row, id] {
        Json fresh = readCatalog(store);
        if (!hasRow(fresh, id)) {
          fresh["clips"].push_back(row);
          writeOrThrow(store, fresh);
        }
      });
      co_await std::move(step41);
      import::notifyLibraryChanged(store.projectDir());
    };
    companion.onRedo = [store, row]() -> Task<void> {
      auto step42 = onFiles([store, row] {
        Json fresh = readCatalog(store);
        auto& clips = fresh["clips"];
        for (auto it = clips.begin(); it != clips.end(); ++it) {
          if (isSameRow(*it, row)) {
            clips.erase(it);
            writeOrThrow(store, fresh);
            break;
          }
        }
      });
      co_await std::move(step42);
      import::notifyLibraryChanged(store.projectDir());
    };
    doc->registerComposite(tag, std::move(companion));
    co_return Json{{"ok", true},
                   {"id", id},
                   {"removed_clips", using_.size()},
                   {"removed_file", nullptr},
                   {"unlinked_external", external},
                   {"undoable", true}};
  }

  if (!using_.empty()) {
    edit::Timeline pruned = *timeline;
    removeClipsMutation(usingSet)(pruned);
    auto overwrite = edit::overwriteTimeline(store, pruned);
    const bool written = co_await std::move(overwrite);
    if (!written) throw CatalogAbandoned();
  }
  if (ctx) ctx->assertCanCommit();
  auto step43 = onFiles([store, row, id]() -> FileRemoval {
    Json fresh = readCatalog(store);
    dropRow(fresh, id);
    writeOrThrow(store, fresh);
    FileRemoval removal = removeRowFile(store, row, namedEntries(store, fresh));
    removeThumbnailQuietly(store, id);
    return removal;
  });
  const FileRemoval removal = co_await std::move(step43);
  if (ctx) ctx->markCommitted();
  Json out{{"ok", true},
           {"id", id},
           {"removed_clips", using_.size()},
           {"removed_file", removal.removed},
           {"unlinked_external", external}};
  if (!removal.left.empty()) out["file_left"] = removal.left;
  co_return out;
}

Task<Json> runWrite(ProjectStoreAccess store, std::string action, Json args, DocumentPtr doc,
                    MutationContext* ctx) {
  if (action == "delete") {
    auto task = deleteAction(store, trim(textArg(args, "id")), doc, ctx);
    co_return co_await std::move(task);
  }
  if (ctx) ctx->assertCanCommit();
  auto step44 = onFiles([store, action, args]() -> Json {
    if (action == "update") return updateAction(store, args, false);
    if (action == "move") return updateAction(store, args, true);
    if (action == "create_folder") return createFolderAction(store, args);
    if (action == "rename_folder") return renameFolderAction(store, args);
    if (action == "delete_folder") return deleteFolderAction(store, args);
    return rescanAction(store);
  });
  Json result = co_await std::move(step44);
  if (result.value("ok", false) && ctx) ctx->markCommitted();
  co_return result;
}

Task<Json> runLibraryOp(import::MediaToolContext ctx, Json args, std::string action) {
  if (action == "add") {
    co_return refuse(
        "library_op 'add' was removed — use import_media to bring media into the library "
        "(source.url, source.bytes, or source.path for a local file/directory linked in place).");
  }
  const ProjectStoreAccess store = ctx.store;
  // A catalog read in a folder that went away is an empty library: a read would answer nothing
  // and a write would not find the row it names (or would start a catalog in an empty place).
  auto present = onFiles([store] { store.requireFolder(); });
  co_await std::move(present);
  if (action == "list") {
    auto listing = onFiles([store, args] { return listAction(store, args); });
    co_return co_await std::move(listing);
  }
  if (action == "get") {
    const std::string id = trim(textArg(args, "id"));
    auto step45 = onFiles([store, id] { return getAction(store, id); });
    co_return co_await std::move(step45);
  }
  if (action == "resolve") {
    auto step46 = onFiles([store, args] { return resolveAction(store, args); });
    co_return co_await std::move(step46);
  }
  static const std::set<std::string> kWrites = {
      "update", "move", "delete", "create_folder", "rename_folder", "delete_folder", "rescan"};
  if (!kWrites.count(action)) co_return refuse("library_op: unknown action " + action);

  project::CommitFn<Json> commit = [store, action, args](DocumentPtr doc, MutationContext* ctx) {
    return runWrite(store, action, args, doc, ctx);
  };
  Json result;
  try {
    auto future = project::runProjectMutation<Json>(store.projectDir(), "library." + action, commit,
                                                    {ctx.origin, ctx.signal});
    auto step47 = future.wait();
    result = co_await std::move(step47);
  } catch (...) {
    if (!project::isMutationRejected(std::current_exception())) throw;
    co_return refuse(action + ": not written — the project is closing");
  }
  if (result.value("ok", false)) import::notifyLibraryChanged(store.projectDir());
  co_return result;
}

}  // namespace

Task<Json> libraryOpTool(import::MediaToolContext ctx, Json args) {
  if (!args.is_object()) args = Json::object();
  const std::string action = contract::libraryOpAction(args);
  if (action.empty()) co_return refuse("an 'action' is required");
  // An id two rows carry for different files is refused by whichever action meets it.
  std::optional<std::string> twins;
  try {
    auto run = runLibraryOp(std::move(ctx), std::move(args), action);
    co_return co_await std::move(run);
  } catch (const TwinRowsError& e) {
    twins = e.what();
  }
  co_return refuse(action + ": " + *twins);
}

}  // namespace rk::library

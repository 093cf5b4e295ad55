#include "tools/import/register.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <mutex>

#include "media/image_dims.h"
#include "project/runtime.h"
#include "project/types.h"
#include "store/row_file.h"
#include "tools/import/content_name.h"
#include "tools/library/catalog.h"

namespace rk::import {

namespace {

using project::DocumentPtr;
using project::MutationContext;

struct MimeExt {
  std::string_view mime;
  std::string_view ext;
};
constexpr std::array<MimeExt, 15> kMimeExts = {{
    {"video/mp4", ".mp4"},
    {"video/quicktime", ".mov"},
    {"video/webm", ".webm"},
    {"audio/mpeg", ".mp3"},
    {"audio/wav", ".wav"},
    {"audio/aac", ".aac"},
    {"audio/mp4", ".m4a"},
    {"audio/flac", ".flac"},
    {"audio/ogg", ".ogg"},
    {"image/png", ".png"},
    {"image/jpeg", ".jpg"},
    {"image/gif", ".gif"},
    {"image/webp", ".webp"},
    {"image/bmp", ".bmp"},
    {"image/avif", ".avif"},
}};

using project::onFiles;

// Runs a change through the project's mutation boundary and awaits it; a refusal at submission
// and one while queued arrive the same way, as the thrown error.
template <class T>
Task<T> mutate(const std::string& dir, const std::string& label, project::CommitFn<T> commit,
               project::MutationOptions options) {
  auto future = project::runProjectMutation<T>(dir, label, std::move(commit), std::move(options));
  auto step14 = future.wait();
  co_return co_await std::move(step14);
}

std::mutex& listenerMutex() {
  static std::mutex mu;
  return mu;
}
LibraryListener& listenerSlot() {
  static LibraryListener l;
  return l;
}

Json pendingRow(const std::string& id, const std::string& filename, const std::string& path,
                MediaKind kind, std::optional<double> durationS, const Json& source) {
  Json row = Json::object();
  row["id"] = id;
  row["filename"] = filename;
  row["path"] = path;
  row["kind"] = media::kindName(kind);
  row["status"] = "generating";
  row["added_by"] = "generation";
  row["added_at"] = library::nowSeconds();
  if (durationS) row["duration_s"] = *durationS;
  if (source.is_object()) row["source"] = source;
  return row;
}

}  // namespace

std::string extWithDot(std::string_view rawName) {
  const std::string name = normalizeSlashes(rawName);
  const auto dot = name.find_last_of('.');
  if (dot == std::string::npos || dot + 1 >= name.size()) return "";
  std::string ext;
  for (std::size_t i = dot + 1; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (!std::isalnum(c)) return "";
    ext.push_back(static_cast<char>(std::tolower(c)));
  }
  return "." + ext;
}

std::string mimeExt(std::string_view mimeType) {
  std::string mime(trim(mimeType));
  for (auto& c : mime) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  mime = mime.substr(0, mime.find(';'));
  mime = trim(mime);
  for (const auto& entry : kMimeExts) {
    if (entry.mime == mime) return std::string(entry.ext);
  }
  return "";
}

std::string defaultExt(MediaKind kind) {
  switch (kind) {
    case MediaKind::Image:
      return ".png";
    case MediaKind::Audio:
      return ".mp3";
    case MediaKind::Subtitle:
      return ".srt";
    default:
      return ".mp4";
  }
}

std::optional<MediaKind> kindOfName(std::string_view name) {
  const std::string ext = extWithDot(name);
  if (ext.empty()) return std::nullopt;
  return media::kindOf("x" + ext);
}

StagedFile stageByPath(const ProjectStoreAccess& store, const std::string& path, bool owned) {
  auto probe = store.probeMedia(path, media::HEAD_BYTES);
  if (!probe) throw FsError("this platform cannot import without loading the file");
  StagedFile staged;
  staged.id12 = probe->id12;
  staged.size = probe->size;
  staged.head = std::move(probe->head);
  staged.commit = [store, path](const std::string& destination) {
    store.prepareFolder(parentPath(destination));
    store.rename(path, destination);
  };
  staged.discard = [store, path, owned] {
    if (!owned) return;
    try {
      store.remove(path);
    } catch (...) {
    }
  };
  return staged;
}

StagedFile stageHashed(const ProjectStoreAccess& store, const std::string& path,
                       media::HashedFile hashed) {
  StagedFile staged;
  staged.id12 = hashed.id12;
  staged.size = hashed.size;
  staged.head = std::move(hashed.head);
  staged.commit = [store, path](const std::string& destination) {
    store.prepareFolder(parentPath(destination));
    store.rename(path, destination);
  };
  staged.discard = [store, path] {
    try {
      store.remove(path);
    } catch (...) {
    }
  };
  return staged;
}

Task<LibEntry> registerLibraryClip(ProjectStoreAccess store,
                                   std::variant<Bytes, StagedFile> content, std::string filename,
                                   MediaKind kind, RegisterOptions options) {
  auto* staged = std::get_if<StagedFile>(&content);
  auto* bytes = std::get_if<Bytes>(&content);
  const auto discard = [&] {
    if (staged && staged->discard) staged->discard();
  };

  // 1-2. An image ffmpeg could never decode is refused before anything is staged: every
  // producer publishes here, and such an image would make a render spin without output.
  if (kind == MediaKind::Image) {
    const Bytes& head = staged ? staged->head : *bytes;
    if (auto reason = media::undecodableImageReason(head)) {
      auto step15 = onFiles(discard);
      co_await std::move(step15);
      throw ImportRefused("'" + (filename.empty() ? std::string("image") : filename) +
                          "' can't be used as media: " + *reason + ".");
    }
  }

  // 3-5. Identifier, extension, the row's path.
  std::string id12;
  std::uint64_t size = 0;
  if (staged) {
    id12 = staged->id12;
    size = staged->size;
  } else {
    const std::string_view view(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    id12 = media::sha256Hex(view).substr(0, 12);
    size = bytes->size();
  }
  const std::string id = "media_" + id12;
  std::string ext = extWithDot(filename);
  if (ext.empty()) ext = defaultExt(kind);
  const std::string external = trim(options.externalPath);
  const bool linked = !external.empty();
  const std::string rowPath = linked ? normalizeSlashes(external) : "library/" + id + ext;
  const std::string destination = linked ? "" : joinPath({store.projectDir(), rowPath});
  if (filename.empty()) filename = id + ext;

  // 6. Bytes in place (only the copy case writes anything). The copy is there only when the
  // project's own file of these bytes stands at the name; anything else is set aside or replaced.
  auto place = [store, destination, rowPath, id, size, linked, staged, bytes]() -> bool {
    if (linked) {
      if (staged && staged->discard) staged->discard();
      return false;
    }
    const ContentNameHolds holds = whatHoldsContentName(store, rowPath, id, size);
    if (holds == ContentNameHolds::TheCopy) {
      if (staged && staged->discard) staged->discard();
      return false;
    }
    if (holds == ContentNameHolds::Other) setAsideAtContentName(store, rowPath);
    if (staged) {
      staged->commit(destination);
    } else {
      // Atomic, so a crash never leaves a partial file a later import would take for complete.
      store.writeBytesAtomic(destination, *bytes);
    }
    return true;
  };
  auto step16 = onFiles(place);
  const bool wrote = co_await std::move(step16);

  // 7. Publish the row.
  Json row = Json::object();
  row["id"] = id;
  row["filename"] = filename;
  row["path"] = rowPath;
  row["kind"] = media::kindName(kind);
  if (linked) row["external"] = true;
  row["size_bytes"] = size;
  row["added_by"] = linked ? "import_reference" : "import_media";
  row["added_at"] = library::nowSeconds();
  if (options.provenance.is_object()) row["source"] = options.provenance;

  const bool ownLinked = !linked && options.ownLinkedRow;
  // Set when an existing row that named no usable file is pointed at the copy.
  auto repaired = std::make_shared<bool>(false);
  project::CommitFn<LibEntry> commit = [store, row, id, size, ownLinked, linked, repaired](
                                           DocumentPtr, MutationContext* ctx) -> Task<LibEntry> {
    auto step17 = onFiles([store] { return library::readCatalog(store); });
    Json catalog = co_await std::move(step17);
    if (Json* existing = library::findRow(catalog, id); existing && ownLinked &&
                                                        existing->contains("external") &&
                                                        (*existing)["external"] == true) {
      // The bytes are in library/ now (placed above, or by an earlier copy): the row owns them.
      (*existing)["path"] = row.at("path");
      existing->erase("external");
      if (ctx) ctx->assertCanCommit();
      auto write = onFiles([store, catalog] { return library::writeCatalog(store, catalog); });
      if (!co_await std::move(write)) {
        throw ProjectClosingError("library.import abandoned — the project session ended");
      }
      if (ctx) ctx->markCommitted();
      const Json& owned = *library::findRow(catalog, id);
      co_return LibEntry{id, textOf(owned, "path"), textOf(owned, "filename"),
                         textOf(owned, "kind"), true};
    }
    if (Json* held = library::findRow(catalog, id);
        held && !linked && !library::rowIsExternal(*held)) {
      // A copied row for this content whose stored path names no file holding it (spelled
      // another way, gone, through a link, or a file whose bytes were replaced) is pointed at the
      // copy, as a rescan does; the answer never names a row without its content.
      auto check = onFiles(
          [store, id, size, heldPath = textOf(*held, "path"), ownPath = textOf(row, "path")] {
            // The content name was made to hold the copy above.
            const bool heldUsable =
                heldPath == ownPath ||
                whatHoldsContentName(store, heldPath, id, size) == ContentNameHolds::TheCopy;
            return std::pair<bool, bool>(
                heldUsable, !ownedRowFile(store, ownPath, RowFileUse::Read).path.empty());
          });
      const auto [heldUsable, ownUsable] = co_await std::move(check);
      if (!heldUsable) {
        if (!ownUsable) {
          throw ImportRefused("'" + textOf(row, "filename") +
                              "' is already in the library, but its copy in the project could "
                              "not be found or read.");
        }
        (*held)["path"] = row.at("path");
        if (ctx) ctx->assertCanCommit();
        auto write = onFiles([store, catalog] { return library::writeCatalog(store, catalog); });
        if (!co_await std::move(write)) {
          throw ProjectClosingError("library.import abandoned — the project session ended");
        }
        if (ctx) ctx->markCommitted();
        *repaired = true;
      }
    }
    if (const Json* existing = library::findRow(catalog, id)) {
      LibEntry entry;
      entry.id = id;
      entry.path = textOf(*existing, "path");
      if (entry.path.empty()) entry.path = textOf(row, "path");
      entry.filename = textOf(*existing, "filename");
      if (entry.filename.empty()) entry.filename = textOf(row, "filename");
      entry.kind = textOf(*existing, "kind");
      if (entry.kind.empty()) entry.kind = textOf(row, "kind");
      entry.existed = true;
      co_return entry;
    }
    catalog["clips"].push_back(row);
    if (ctx) ctx->assertCanCommit();
    auto step18 = onFiles([store, catalog] { return library::writeCatalog(store, catalog); });
    const bool written = co_await std::move(step18);
    if (!written) {
      throw ProjectClosingError("library.import abandoned — the project session ended");
    }
    if (ctx) ctx->markCommitted();
    co_return LibEntry{id, textOf(row, "path"), textOf(row, "filename"), textOf(row, "kind"),
                       false};
  };

  std::exception_ptr failure;
  try {
    auto task = mutate<LibEntry>(store.projectDir(), "library.import", commit, options.mutation);
    LibEntry entry = co_await std::move(task);
    if (!entry.existed || ownLinked || *repaired) notifyLibraryChanged(store.projectDir());
    if (wrote) {
      // The content already had a row elsewhere (linked in place): the copy this call wrote is
      // referenced by nothing, so it goes rather than sit in library/ unseen. A row naming this
      // very file, however it spells the path, keeps it.
      auto drop = onFiles([store, destination, rowPath, existingPath = entry.path] {
        const auto named = libraryEntryNamedBy(store, existingPath);
        if (named && named == libraryEntryNamedBy(store, rowPath)) return;
        try {
          store.removeFile(destination);
        } catch (...) {
        }
      });
      co_await std::move(drop);
    }
    co_return entry;
  } catch (...) {
    failure = std::current_exception();
  }
  // 8. The row was not published: take back the bytes this call wrote, unless a concurrent import
  // of the same content committed its row meanwhile.
  if (wrote) {
    try {
      auto step19 = onFiles([store, id, destination] {
        const Json catalog = library::readCatalog(store);
        if (!library::hasRow(catalog, id)) store.removeFile(destination);
      });
      co_await std::move(step19);
    } catch (...) {
    }
  }
  std::rethrow_exception(failure);
}

std::string newPendingMediaId() {
  std::string hex;
  for (char c : project::newSessionId()) {
    if (c != '-') hex.push_back(c);
  }
  return "media_gen_" + hex.substr(0, 12);
}

Task<PendingRow> registerPendingClip(ProjectStoreAccess store, std::string id, std::string filename,
                                     MediaKind kind, std::optional<double> durationS, Json source,
                                     project::MutationOptions options) {
  std::string ext = extWithDot(filename);
  if (ext.empty()) ext = defaultExt(kind);
  const std::string path = "library/" + id + ext;
  const Json row = pendingRow(id, filename, path, kind, durationS, source);
  project::CommitFn<PendingRow> commit =
      [store, row, id, path](DocumentPtr, MutationContext* ctx) -> Task<PendingRow> {
    auto step20 = onFiles([store] { return library::readCatalog(store); });
    Json catalog = co_await std::move(step20);
    if (!library::hasRow(catalog, id)) {
      catalog["clips"].push_back(row);
      if (ctx) ctx->assertCanCommit();
      auto step21 = onFiles([store, catalog] { return library::writeCatalog(store, catalog); });
      const bool written = co_await std::move(step21);
      if (!written)
        throw ProjectClosingError("library write abandoned — the project session ended");
      if (ctx) ctx->markCommitted();
    }
    co_return PendingRow{id, path};
  };
  auto task = mutate<PendingRow>(store.projectDir(), "library.pending", commit, options);
  PendingRow out = co_await std::move(task);
  notifyLibraryChanged(store.projectDir());
  co_return out;
}

namespace {

// The project-relative file generated bytes land in: library/<id><extension>, the extension as
// the pending row gave it. A row whose path no longer names that refuses the landing.
std::string pendingLandingPath(const std::string& id, const std::string& storedPath,
                               MediaKind kind) {
  if (!isPlainFileName(id)) throw ImportRefused("the pending media's id is not a plain name");
  if (storedPath.empty()) return "library/" + id + defaultExt(kind);
  const auto name = plainLibraryName(storedPath);
  const std::string ext = name ? name->substr(std::min(name->size(), id.size())) : std::string();
  const bool extension =
      ext.size() >= 2 && ext[0] == '.' &&
      std::all_of(ext.begin() + 1, ext.end(), [](unsigned char c) { return std::isalnum(c); });
  if (!name || name->compare(0, id.size(), id) != 0 || !(ext.empty() || extension)) {
    throw ImportRefused(
        "the generated media was not saved: its library entry no longer names the file it was "
        "made for");
  }
  return "library/" + *name;
}

}  // namespace

Task<void> finalizePendingClip(ProjectStoreAccess store, std::string id, Bytes bytes, Json meta,
                               project::MutationOptions options) {
  auto step22 = onFiles([store] { return library::readCatalog(store); });
  const Json catalog = co_await std::move(step22);
  const Json* row = library::findRow(catalog, id);
  if (!row) throw ImportRefused("no pending media " + id);
  const auto kind = media::kindFromName(textOf(*row, "kind")).value_or(MediaKind::Video);
  if (kind == MediaKind::Image) {
    if (auto reason = media::undecodableImageReason(bytes)) {
      throw ImportRefused("generated image can't be used as media: " + *reason + ".");
    }
  }
  // The bytes land at the name the pending id gives, whatever the row's path came to say while
  // they were made: a path rewritten since (by a sync tool, a hand edit) could name another row's
  // only copy or a file outside the project.
  const std::string rel = pendingLandingPath(id, textOf(*row, "path"), kind);
  // Bytes before the row: a crash between the two leaves an unreferenced file for the close-time
  // sweep, never a row that promises missing media.
  const std::string abs = joinPath({store.projectDir(), rel});
  const std::uint64_t size = bytes.size();
  auto step23 =
      onFiles([store, abs, bytes = std::move(bytes)] { store.writeBytesAtomic(abs, bytes); });
  co_await std::move(step23);

  project::CommitFn<project::Unit> commit =
      [store, id, size, meta](DocumentPtr, MutationContext* ctx) -> Task<project::Unit> {
    auto step24 = onFiles([store] { return library::readCatalog(store); });
    Json catalog = co_await std::move(step24);
    Json* row = library::findRow(catalog, id);
    if (!row) throw ImportRefused("no pending media " + id);
    row->erase("status");
    row->erase("error");
    (*row)["size_bytes"] = size;
    if (meta.is_object()) {
      Json source = row->value("source", Json::object());
      if (!source.is_object()) source = Json::object();
      for (const auto& [key, value] : meta.items()) source[key] = value;
      (*row)["source"] = source;
    }
    if (ctx) ctx->assertCanCommit();
    auto step25 = onFiles([store, catalog] { return library::writeCatalog(store, catalog); });
    const bool written = co_await std::move(step25);
    if (!written) throw ProjectClosingError("library write abandoned — the project session ended");
    if (ctx) ctx->markCommitted();
    co_return project::Unit{};
  };
  auto task = mutate<project::Unit>(store.projectDir(), "library.finalize", commit, options);
  co_await std::move(task);
  notifyLibraryChanged(store.projectDir());
}

Task<void> failPendingClip(ProjectStoreAccess store, std::string id, std::string error,
                           project::MutationOptions options) {
  project::CommitFn<bool> commit = [store, id, error](DocumentPtr,
                                                      MutationContext* ctx) -> Task<bool> {
    auto step26 = onFiles([store] { return library::readCatalog(store); });
    Json catalog = co_await std::move(step26);
    Json* row = library::findRow(catalog, id);
    // A row that landed meanwhile (its bytes reconciled at an opening) keeps its media.
    if (!row || textOf(*row, "status") != "generating") co_return false;
    (*row)["status"] = "failed";
    (*row)["error"] = error;
    if (ctx) ctx->assertCanCommit();
    auto step27 = onFiles([store, catalog] { return library::writeCatalog(store, catalog); });
    const bool written = co_await std::move(step27);
    if (!written) throw ProjectClosingError("library write abandoned — the project session ended");
    if (ctx) ctx->markCommitted();
    co_return true;
  };
  auto task = mutate<bool>(store.projectDir(), "library.fail", commit, options);
  if (co_await std::move(task)) notifyLibraryChanged(store.projectDir());
}

Task<std::vector<std::string>> reconcilePendingMedia(ProjectStoreAccess store) {
  auto landed = [store] {
    std::vector<std::string> ids;
    const Json catalog = library::readCatalog(store);
    for (const auto& row : catalog["clips"]) {
      if (!row.is_object() || textOf(row, "status") != "generating") continue;
      // Landed only at the name its pending id gave: a path rewritten since to another file that
      // exists (another row's copy, a file outside) is no generated media. Nor is anything but
      // the project's own file with bytes at that name (a link, a folder, an empty file another
      // tool left): landed bytes are written whole, in place of whatever stood there.
      const std::string id = textOf(row, "id");
      const auto kind = media::kindFromName(textOf(row, "kind")).value_or(MediaKind::Video);
      try {
        const std::string rel = pendingLandingPath(id, textOf(row, "path"), kind);
        const auto size = store.byteSize(joinPath({store.projectDir(), rel}));
        if (isOwnedCopy(store, rel) && size && *size > 0) ids.push_back(id);
      } catch (const ImportRefused&) {
      }
    }
    return ids;
  };
  auto step28 = onFiles(landed);
  const auto candidates = co_await std::move(step28);
  if (candidates.empty()) co_return candidates;
  project::CommitFn<std::vector<std::string>> commit =
      [store, candidates](DocumentPtr, MutationContext* ctx) -> Task<std::vector<std::string>> {
    auto step29 = onFiles([store] { return library::readCatalog(store); });
    Json catalog = co_await std::move(step29);
    std::vector<std::string> done;
    for (const auto& id : candidates) {
      Json* row = library::findRow(catalog, id);
      if (!row || textOf(*row, "status") != "generating") continue;
      row->erase("status");
      row->erase("error");
      done.push_back(id);
    }
    if (done.empty()) co_return done;
    if (ctx) ctx->assertCanCommit();
    auto step30 = onFiles([store, catalog] { return library::writeCatalog(store, catalog); });
    const bool written = co_await std::move(step30);
    if (!written) throw ProjectClosingError("library write abandoned — the project session ended");
    if (ctx) ctx->markCommitted();
    co_return done;
  };
  auto task = mutate<std::vector<std::string>>(store.projectDir(), "library.reconcile", commit, {});
  auto done = co_await std::move(task);
  if (!done.empty()) notifyLibraryChanged(store.projectDir());
  co_return done;
}

void setLibraryListener(LibraryListener listener) {
  std::lock_guard lock(listenerMutex());
  listenerSlot() = std::move(listener);
}

void notifyLibraryChanged(const std::string& projectDir) {
  LibraryListener l;
  {
    std::lock_guard lock(listenerMutex());
    l = listenerSlot();
  }
  if (l) l(projectDir);
}

}  // namespace rk::import

/*
 * Gives access to a project's files through an object tied to one folder and to the editing
 * session it was built in. References are resolved by way of the catalog, which is read again from
 * disk on each lookup, and the file of an owned row is then checked by ownedRowFile. The writers
 * of text and bytes first ask writesDropped(), and those that make parent folders go through
 * prepareFolder, which will not bring back a vanished project folder. A catalog or document that
 * cannot be read marks the session through noteUnreadable, which later cleanup can ask about with
 * hadUnreadableFile.
 */
#include "store/store.h"

#include "store/row_file.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <set>

namespace rk {

namespace {

// A missing key and a value that is not a string give the same answer, so callers need no type
// check of their own.
std::optional<std::string> optionalText(const Json& row, const char* key) {
  auto it = row.find(key);
  if (it == row.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool hasSeparator(std::string_view s) {
  return s.find_first_of("/\\") != std::string_view::npos;
}

// A leading dot is part of the name: ".mp4" stays whole, while "a.tar.gz" becomes "a.tar".
std::string stripLastExtension(const std::string& name) {
  auto dot = name.find_last_of('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

std::string oneDecimal(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.1f", value);
  return buffer;
}

}  // namespace

std::string projectFolderGoneMessage(const std::string& projectDir) {
  return "the project folder \"" + baseName(folderKey(projectDir)) + "\" no longer exists";
}

// ENOENT is the system's code for a missing file or folder, so a handler that looks at the code
// sees this as "not there".
ProjectFolderGoneError::ProjectFolderGoneError(const std::string& projectDir)
    : FsError(projectFolderGoneMessage(projectDir), ENOENT) {}

// Lenient on purpose of listing: any object gives a clip, with "" for an id or path that is
// missing or not text. Whether the row can be relied on is a separate question, answered by
// isUsableCatalogRow.
std::optional<LibraryClip> LibraryClip::fromJson(const Json& row) {
  if (!row.is_object()) return std::nullopt;
  LibraryClip clip;
  clip.id = optionalText(row, "id").value_or("");
  clip.path = optionalText(row, "path").value_or("");
  clip.filename = optionalText(row, "filename");
  clip.kind = optionalText(row, "kind");
  if (auto it = row.find("aliases"); it != row.end() && it->is_array()) {
    for (const auto& a : *it) {
      if (a.is_string()) clip.aliases.push_back(a.get<std::string>());
    }
  }
  if (auto it = row.find("external"); it != row.end() && it->is_boolean()) {
    clip.external = it->get<bool>();
  }
  // Keys this code does not know are carried in extra, so a holder of the clip still has them. A
  // new field of LibraryClip must be added to the known list as well, or its key lands in extra
  // too.
  for (auto it = row.begin(); it != row.end(); ++it) {
    static const char* known[] = {"id", "path", "filename", "kind", "aliases", "external"};
    bool isKnown = false;
    for (const char* k : known) isKnown = isKnown || it.key() == k;
    if (!isKnown) clip.extra[it.key()] = it.value();
  }
  return clip;
}

bool isUsableCatalogRow(const Json& row) {
  if (!row.is_object()) return false;
  const auto id = optionalText(row, "id");
  const auto path = optionalText(row, "path");
  if (!id || id->empty() || !path || path->empty()) return false;
  // The path must name a file where the row's kind of file lives: a linked file by its absolute
  // path, a copied one in a folder named "library". A linked row with a relative path names
  // nothing the sweep may judge by.
  const std::filesystem::path normal =
      std::filesystem::path(normalizeSlashes(*path)).lexically_normal();
  const std::string name = normal.filename().string();
  // Normalizing has already taken ".." out: "library/../a.mp4" is now "a.mp4", which has a name
  // but fails the parent test below. "library/" has no name and fails here.
  if (name.empty() || name == "." || name == "..") return false;
  const auto external = row.find("external");
  const bool linked = external != row.end() && external->is_boolean() && external->get<bool>();
  if (isAbsolutePath(*path)) return true;
  // Only the direct parent counts: "library/a.mp4" passes, "library/sub/a.mp4" does not.
  return !linked && normal.parent_path().filename() == "library";
}

// Fills gaps in the caller's value and reports how much was wrong. An Unusable catalog comes back
// unchanged. A missing version or folders list is filled in and still counts as Whole, while
// missing clips, a bad row or folders of the wrong type count as Repaired. Bad rows are kept in
// the list; they only lower the verdict.
DocumentFit catalogShape(Json& catalog) {
  if (!catalog.is_object()) return DocumentFit::Unusable;
  if (catalog.contains("clips") && !catalog["clips"].is_array()) return DocumentFit::Unusable;
  DocumentFit fit = DocumentFit::Whole;
  if (!catalog.contains("version")) catalog["version"] = 1;
  if (!catalog.contains("clips")) {
    catalog["clips"] = Json::array();
    fit = DocumentFit::Repaired;
  }
  for (const auto& row : catalog["clips"]) {
    if (!isUsableCatalogRow(row)) fit = DocumentFit::Repaired;
  }
  if (!catalog.contains("folders")) {
    catalog["folders"] = Json::array();
  } else if (!catalog["folders"].is_array()) {
    catalog["folders"] = Json::array();
    fit = DocumentFit::Repaired;
  }
  return fit;
}

// Has all three keys catalogShape looks for, so that check finds it Whole.
Json emptyCatalog() {
  return Json{{"version", 1}, {"clips", Json::array()}, {"folders", Json::array()}};
}

// Builds the path from text only. It does not look at the disk or apply the library rule, so
// opening a row's file goes through rowFile instead.
std::string clipAbs(const std::string& projectDir, const LibraryClip& clip) {
  if (clip.external) return normalizeSlashes(clip.path);
  return joinPath({projectDir, clip.path});
}

// The session and incarnation numbers are taken once, under the folded folder key. The session
// table only counts up, so once the session ends this object stays dead and a new store must be
// built.
ProjectStoreAccess::ProjectStoreAccess(std::string projectDir, std::shared_ptr<FsLike> fs)
    : projectDir_(folderKey(projectDir)),
      fs_(std::move(fs)),
      session_(currentProjectSession(projectDir_)),
      incarnation_(projectDirIncarnation(projectDir_)) {}

bool ProjectStoreAccess::sessionLive() const {
  return currentProjectSession(projectDir_) == session_ && !isProjectDirLeft(projectDir_);
}

// Captures copies of the folder and the number, not the object, so the guard may outlive the store
// that made it.
WriteGuard ProjectStoreAccess::sessionGuard() const {
  return [dir = projectDir_, session = session_] {
    return currentProjectSession(dir) == session && !isProjectDirLeft(dir);
  };
}

// Puts a finished temporary file in place only while the session is live. In a dead session or
// after a failed rename it tries to remove the temporary file and answers false, so the caller
// must not use tmp afterwards in either case.
bool ProjectStoreAccess::commitMadeFile(const std::string& tmp, const std::string& dest) const {
  std::error_code ec;
  if (sessionLive()) {
    std::filesystem::rename(tmp, dest, ec);
    if (!ec) return true;
  }
  std::filesystem::remove(tmp, ec);
  return false;
}

bool ProjectStoreAccess::hadUnreadableFile() const {
  return hadUnreadableProjectFile(projectDir_, session_);
}

void ProjectStoreAccess::noteUnreadable() const {
  noteUnreadableProjectFile(projectDir_, session_);
}

std::vector<LibraryClip> ProjectStoreAccess::listClips() const {
  std::vector<LibraryClip> out;
  const std::string path = joinPath({projectDir_, INTERNAL_DIR, "library.json"});
  Json catalog;
  try {
    // No catalog file means an empty project, not damage, so the session is not marked. An error
    // from the check itself lands in the handler below and does mark it.
    if (!fs_->exists(path)) return out;
    catalog = Json::parse(fs_->readTextFile(path));
  } catch (const std::exception&) {
    // Unreadable or not JSON: an empty catalog, and the file is left as it is.
    noteUnreadable();
    return out;
  }
  if (catalogShape(catalog) == DocumentFit::Unusable) {
    // A catalog of the wrong shape may still name media that nothing else names.
    noteUnreadable();
    return out;
  }
  // Repairs from catalogShape stay in memory; nothing is written back. Rows that are not objects
  // are skipped, but an object that is not a usable row is still listed.
  for (const auto& row : catalog["clips"]) {
    if (auto clip = LibraryClip::fromJson(row)) out.push_back(std::move(*clip));
  }
  return out;
}

std::optional<std::string> ProjectStoreAccess::existingFile(const std::string& path) const {
  if (fs_->exists(path)) return path;
  return std::nullopt;
}

// Tries the readings of a reference from exact to loose: an absolute path, a project path with a
// separator, a catalog id, a filename or alias, the name of a row's file, and last a file relative
// to the project. Changing the order changes which file an ambiguous reference opens.
std::optional<std::string> ProjectStoreAccess::resolveRef(const std::string& rawRef) const {
  const std::string ref = trim(rawRef);
  if (ref.empty()) return std::nullopt;
  if (isAbsolutePath(ref)) return existingFile(normalizeSlashes(ref));
  if (hasSeparator(ref)) {
    if (auto hit = projectFile(ref)) return hit;
  }
  const auto clips = listClips();
  const std::string refBase = baseName(ref);
  const bool bare = !hasSeparator(ref);
  const LibraryClip* match = nullptr;
  std::vector<const LibraryClip*> carrying;
  // Ids are searched through the whole catalog before any name, so a later row with this id beats
  // an earlier one whose filename happens to equal it.
  for (const auto& c : clips) {
    if (c.id == ref) carrying.push_back(&c);
  }
  // With a shared id the answer is final, even when it is nothing; falling through to the name
  // searches could pick one of the twins by chance.
  if (carrying.size() > 1) return fileOfTwinRows(carrying, ref);
  if (!carrying.empty()) match = carrying.front();
  if (!match) {
    for (const auto& c : clips) {
      bool aliased = false;
      for (const auto& a : c.aliases) aliased = aliased || a == ref;
      if ((c.filename && *c.filename == ref) || aliased) {
        match = &c;
        break;
      }
    }
  }
  if (!match) {
    // Lets an id with an extension find its row: a bare "media_ab.mp4" has the stem "media_ab",
    // which is compared with the ids. With a folder in front, only the file name is compared.
    const std::string stem = stripLastExtension(refBase);
    for (const auto& c : clips) {
      if ((!c.path.empty() && baseName(c.path) == refBase) || (bare && c.id == stem)) {
        match = &c;
        break;
      }
    }
  }
  // A row whose file is missing or refused does not end the search; the reference is still tried
  // as a project path.
  if (match) {
    if (auto hit = rowFile(*match)) return hit;
  }
  return projectFile(ref);
}

// A linked row may point anywhere, so its file need only exist. A copied row must pass the read
// rule of ownedRowFile, and its refusal text is dropped here.
std::optional<std::string> ProjectStoreAccess::rowFile(const LibraryClip& row) const {
  if (row.external) return existingFile(clipAbs(projectDir_, row));
  const RowFile file = ownedRowFile(*this, row.path, RowFileUse::Read);
  if (file.path.empty()) return std::nullopt;
  return file.path;
}

std::optional<std::string> ProjectStoreAccess::fileOfTwinRows(
    const std::vector<const LibraryClip*>& rows, const std::string& id) const {
  // Each different file once, links resolved, in the catalog's order.
  std::vector<std::string> files;
  std::set<std::string> seen;
  for (const LibraryClip* row : rows) {
    const auto file = rowFile(*row);
    if (!file) continue;
    const auto real = realPath(*file);
    // Two entries reaching one real file count once. If the real path cannot be found, the path as
    // written stands in as the key.
    if (seen.insert(real ? folderKey(*real) : *file).second) files.push_back(*file);
  }
  // One file left needs no hashing: the twins agree, or the others have no file.
  if (files.size() < 2) return files.empty() ? std::nullopt : std::optional(files.front());
  // Rows of one id naming different files (a hand edit, two catalogs merged): the id names
  // content, so only a file whose bytes hash to it is taken, never the first row by chance.
  for (const auto& file : files) {
    try {
      // Only the id is wanted, so no head bytes are asked for. A file that cannot be probed is
      // passed over and the next one tried.
      const auto probe = probeMedia(file, 0);
      if (probe && "media_" + probe->id12 == id) return file;
    } catch (const std::exception&) {
    }
  }
  return std::nullopt;
}

std::optional<std::string> ProjectStoreAccess::projectFile(const std::string& ref) const {
  const std::string path = joinPath({projectDir_, ref});
  const auto real = realPath(path);
  if (!real) return std::nullopt;
  // Links resolved: a link inside the project that points elsewhere names no project file.
  auto within = [&](const std::string& folder) {
    const auto root = realPath(folder);
    if (!root) return false;
    const std::string key = folderKey(*root);
    // The character after the prefix must be a slash, or "/p/ab" would count as inside "/p/a". The
    // root "/" already ends in one, so it is let through separately.
    return *real == key || (real->size() > key.size() && real->compare(0, key.size(), key) == 0 &&
                            ((*real)[key.size()] == '/' || key == "/"));
  };
  // The library folder is tested on its own because it may be a link to another disk, which puts
  // its files outside the project's real folder.
  if (within(projectDir_) || within(projectDir_ + "/library")) return path;
  return std::nullopt;
}

std::optional<std::string> ProjectStoreAccess::resolveMediaRef(const std::string& ref) const {
  const std::string trimmed = trim(ref);
  // This check must come before resolveRef, which accepts any absolute path that exists.
  if (trimmed.empty() || isUnsafeAgentRef(trimmed)) return std::nullopt;
  return resolveRef(trimmed);
}

// Gives the id of the first row whose path equals the wanted one as text, with slashes folded;
// links are not resolved. With no such row it falls back to toRef, so the result is an id or a
// path, and resolveRef takes both.
std::string ProjectStoreAccess::toMediaRef(const std::string& pathOrRef) const {
  const std::string wanted = normalizeSlashes(trim(pathOrRef));
  for (const auto& c : listClips()) {
    if (!c.id.empty() && clipAbs(projectDir_, c) == wanted) return c.id;
  }
  return toRef(pathOrRef);
}

std::string ProjectStoreAccess::toRef(const std::string& path) const {
  const std::string p = trim(path);
  if (!isAbsolutePath(p)) return p;
  const std::string n = normalizeSlashes(p);
  if (n == projectDir_) return "";
  // With the project at "/p", "/p/library/a.mp4" becomes "library/a.mp4", while "/pq/a.mp4" only
  // shares the first letters and comes back as given, trimmed.
  if (n.size() > projectDir_.size() && n.compare(0, projectDir_.size(), projectDir_) == 0 &&
      n[projectDir_.size()] == '/') {
    return n.substr(projectDir_.size() + 1);
  }
  return p;
}

std::optional<std::string> ProjectStoreAccess::resolveWritable(const std::string& path) const {
  const std::string p = normalizeSlashes(trim(path));
  // ".." must be refused before the prefix test below, which compares text and would accept
  // "/p/../q" as lying under "/p".
  if (p.empty() || hasParentSegment(p)) return std::nullopt;
  const std::string abs =
      isAbsolutePath(p) ? normalizeSlashes(p, true) : joinPath({projectDir_, p});
  if (abs == projectDir_) return abs;
  if (abs.size() > projectDir_.size() && abs.compare(0, projectDir_.size(), projectDir_) == 0 &&
      abs[projectDir_.size()] == '/') {
    return abs;
  }
  return std::nullopt;
}

std::string ProjectStoreAccess::artifactPath(const std::string& name) const {
  // Derived files live in the cache and nowhere else: the cache sweep and Duplicate rely on it.
  if (isAbsolutePath(name) || hasParentSegment(normalizeSlashes(name))) {
    throw FsError("a derived file's name must stay inside the project's cache: " + name);
  }
  return joinPath({projectDir_, INTERNAL_DIR, "cache", name});
}

// The path comes back even when writes are dropped; only the making of its folder is skipped, so
// having a path does not prove that the folder exists.
std::string ProjectStoreAccess::prepareArtifact(const std::string& name) const {
  const std::string path = artifactPath(name);
  if (!writesDropped()) ensureParent(path);
  return path;
}

// A folder reported by downloadDir is used as it is; only the fallback under the cache has its
// parent folder made here.
std::string ProjectStoreAccess::exportPath(const std::string& fileName) const {
  if (auto dir = downloadDir()) return joinPath({*dir, fileName});
  return prepareArtifact("exports/" + fileName);
}

bool ProjectStoreAccess::exists(const std::string& path) const {
  return fs_->exists(path);
}

std::string ProjectStoreAccess::readText(const std::string& path) const {
  try {
    return fs_->readTextFile(path);
  } catch (const std::exception&) {
    // A failed read is checked against the project folder, so the user hears that the project is
    // gone and not that one file is missing. If that check fails as well, the first error is
    // thrown on.
    bool folderGone = false;
    try {
      folderGone = !fs_->exists(projectDir_);
    } catch (const std::exception&) {
    }
    if (folderGone) throw ProjectFolderGoneError(projectDir_);
    throw;
  }
}

void ProjectStoreAccess::writeText(const std::string& path, std::string_view text) const {
  if (writesDropped()) return;
  fs_->writeTextFile(path, text);
}

// Unlike writeProjectText, this makes no parent folder, so the folder of path must already be
// there.
bool ProjectStoreAccess::writeTextAtomic(const std::string& path, std::string_view text,
                                         const WriteGuard& guard) const {
  if (writesDropped()) return false;
  return atomicWriteText(*fs_, path, text, guard);
}

bool ProjectStoreAccess::writeProjectText(const std::string& path, std::string_view text,
                                          const WriteGuard& guard) const {
  if (writesDropped()) return false;
  ensureParent(path);
  return atomicWriteText(*fs_, path, text, guard);
}

Bytes ProjectStoreAccess::readBytes(const std::string& path) const {
  if (!fs_->supports(FsOp::ReadBytes)) {
    throw FsError("this filesystem does not support binary reads");
  }
  // The ceiling works only when the size is known; without stat the read goes ahead. A file of
  // exactly the limit is read, and one of 73400320 bytes is reported as 70.0 MB.
  if (auto size = byteSize(path); size && *size > MAX_HEAP_READ_BYTES) {
    throw FsError("refusing to read " + oneDecimal(static_cast<double>(*size) / 1048576.0) +
                  " MB into memory (" + path +
                  "). The ceiling is 64.0 MB: reading a file this size through the webview costs "
                  "several times its own size in RAM. Reference it by path, or stream it with "
                  "probeMedia.");
  }
  return fs_->readBytes(path);
}

// Has no ceiling on purpose of the name's caller: the whole file is held in memory, whatever its
// size.
Bytes ProjectStoreAccess::readBytesForArchive(const std::string& path) const {
  if (!fs_->supports(FsOp::ReadBytes)) {
    throw FsError("this filesystem does not support binary reads");
  }
  return fs_->readBytes(path);
}

// Nothing stands for three cases alike: no stat support, a folder, or a failed stat. Callers
// cannot take it as proof that the file is missing.
std::optional<std::uint64_t> ProjectStoreAccess::byteSize(const std::string& path) const {
  if (!fs_->supports(FsOp::Stat)) return std::nullopt;
  try {
    const FsStat st = fs_->stat(path);
    if (st.isDirectory) return std::nullopt;
    return st.size;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool ProjectStoreAccess::isDirectory(const std::string& path) const {
  if (fs_->supports(FsOp::Stat)) {
    try {
      return fs_->stat(path).isDirectory;
    } catch (const std::exception&) {
    }
  }
  // Without a usable stat a folder is known only by its entries, so an empty one answers false
  // here.
  if (!fs_->supports(FsOp::ReadDir)) return false;
  try {
    return !fs_->readDir(path).empty();
  } catch (const std::exception&) {
    return false;
  }
}

void ProjectStoreAccess::writeBytes(const std::string& path, const Bytes& data) const {
  if (!fs_->supports(FsOp::WriteBytes)) {
    throw FsError("this filesystem does not support binary writes");
  }
  if (writesDropped()) return;
  ensureParent(path);
  fs_->writeBytes(path, data);
}

void ProjectStoreAccess::writeBytesAtomic(const std::string& path, const Bytes& data) const {
  // Support is tested before the dropped-write check, so a filesystem without binary writes throws
  // even when the write would have been skipped.
  if (!fs_->supports(FsOp::WriteBytes)) {
    throw FsError("this filesystem does not support binary writes");
  }
  if (writesDropped()) return;
  ensureParent(path);
  atomicWriteBytes(*fs_, path, data);
}

// False means nothing was appended, for lack of support or because writes are dropped; a failing
// append is left to throw.
bool ProjectStoreAccess::appendBytes(const std::string& path, const Bytes& data) const {
  if (writesDropped() || !fs_->supports(FsOp::AppendBytes)) return false;
  ensureParent(path);
  fs_->appendBytes(path, data);
  return true;
}

std::optional<MediaProbe> ProjectStoreAccess::probeMedia(const std::string& path,
                                                         std::uint64_t headBytes) const {
  if (!fs_->supports(FsOp::ProbeMedia)) return std::nullopt;
  return fs_->probeMedia(path, headBytes);
}

// Does nothing when the filesystem cannot remove, where removeFile throws; use that one when the
// caller must know.
void ProjectStoreAccess::remove(const std::string& path) const {
  if (fs_->supports(FsOp::Remove)) fs_->remove(path);
}

void ProjectStoreAccess::removeFile(const std::string& path) const {
  if (!fs_->supports(FsOp::RemoveFile)) throw FsError("this filesystem cannot remove one file");
  fs_->removeFile(path);
}

std::optional<std::string> ProjectStoreAccess::realPath(const std::string& path) const {
  try {
    // Where links cannot be resolved, an existing path stands as its own real path. An error reads
    // as "not there", which makes the containment checks built on this refuse.
    if (fs_->supports(FsOp::RealPath)) return fs_->realPath(path);
    if (fs_->exists(path)) return path;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

bool ProjectStoreAccess::trash(const std::string& path) const {
  if (!fs_->supports(FsOp::Trash)) return false;
  fs_->trash(path);
  return true;
}

void ProjectStoreAccess::rename(const std::string& from, const std::string& to) const {
  if (!fs_->supports(FsOp::Rename)) throw FsError("this filesystem does not support rename");
  fs_->rename(from, to);
}

void ProjectStoreAccess::copyFile(const std::string& from, const std::string& to) const {
  if (!fs_->supports(FsOp::CopyFile)) throw FsError("this filesystem does not support copy");
  if (writesDropped()) return;
  ensureParent(to);
  fs_->copyFile(from, to);
}

std::vector<DirEntry> ProjectStoreAccess::readDir(const std::string& folder) const {
  // Lack of support looks like an empty folder here; canRescanLibrary tells the two apart.
  if (!fs_->supports(FsOp::ReadDir)) return {};
  return fs_->readDir(folder);
}

std::optional<std::string> ProjectStoreAccess::downloadDir() const {
  if (!fs_->supports(FsOp::DownloadDir)) return std::nullopt;
  return fs_->downloadDir();
}

Json ProjectStoreAccess::readJson(const std::string& path, const Json& fallback,
                                  const DocumentShape& shape) const {
  DocumentRead read;
  try {
    read = readDocument(*fs_, path, fallback, shape);
  } catch (const std::exception&) {
    // The session is marked before the error goes on, so the mark stays even if a caller swallows
    // the exception. A document that was read but found odd is marked as well.
    noteUnreadable();
    throw;
  }
  if (read.odd) noteUnreadable();
  return std::move(read.value);
}

bool ProjectStoreAccess::canStreamImport() const {
  // Both are needed: without them appendBytes answers false and probeMedia gives nothing.
  return fs_->supports(FsOp::AppendBytes) && fs_->supports(FsOp::ProbeMedia);
}
bool ProjectStoreAccess::canRename() const {
  return fs_->supports(FsOp::Rename);
}
bool ProjectStoreAccess::canRescanLibrary() const {
  return fs_->supports(FsOp::ReadDir) && fs_->supports(FsOp::ReadBytes);
}
bool ProjectStoreAccess::canWriteBytes() const {
  return fs_->supports(FsOp::WriteBytes);
}

void ProjectStoreAccess::ensureParent(const std::string& path) const {
  const std::string parent = parentPath(path);
  if (!parent.empty()) prepareFolder(parent);
}

void ProjectStoreAccess::requireFolder() const {
  // Both tests count: a folder marked deleted may still be on disk, and one removed by another
  // program carries no mark.
  if (dead() || !fs_->exists(projectDir_)) throw ProjectFolderGoneError(projectDir_);
}

void ProjectStoreAccess::prepareFolder(const std::string& folder) const {
  // A project folder that was moved or deleted under the program stays gone: re-creating it
  // would leave a stray folder holding one file and hide that the write did not land.
  const bool inProject = folder.size() >= projectDir_.size() &&
                         folder.compare(0, projectDir_.size(), projectDir_) == 0 &&
                         (folder.size() == projectDir_.size() || folder[projectDir_.size()] == '/');
  // The folder itself and paths under it are checked; a folder elsewhere, such as an export
  // target, is made without asking about the project.
  if (inProject) requireFolder();
  fs_->mkdir(folder);
}

std::vector<FileNode> listProjectFiles(const ProjectStoreAccess& store) {
  std::vector<LinkedFile> linked;
  // Only linked rows are gathered, because their files may lie outside the folder handed over
  // below. A row without a filename passes "".
  for (const auto& clip : store.listClips()) {
    if (clip.external) {
      linked.push_back({clip.id, clip.filename.value_or(""), normalizeSlashes(clip.path)});
    }
  }
  return listProjectFiles(store.fsForProjectRegistry(), store.projectDir(), linked);
}

}  // namespace rk

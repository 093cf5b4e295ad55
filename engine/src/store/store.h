// Every read and write of a project folder's files goes through ProjectStoreAccess, bound to one
// project folder and one file access (FsLike). It resolves media references to absolute paths,
// writes JSON documents atomically, keeps corrupt JSON aside instead of overwriting it, refuses to
// pull large files into memory, drops every write into a project folder that was deleted or that a
// Save As left behind, and never re-creates a project folder that vanished (only folders inside an
// existing one).
//
// The class is synchronous and holds no mutable state of its own: file work is done by calling it
// from the worker pool (WorkerPool::offload), never on the editor thread. Two stores over one
// folder are normal (the editor store and the tool host each build their own).
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/atomic_write.h"
#include "lib/files.h"
#include "lib/fs_like.h"
#include "lib/json.h"
#include "lib/json_file.h"
#include "store/paths.h"
#include "store/session.h"

namespace rk {

// The one name of the internal folder of every project.
inline constexpr std::string_view INTERNAL_DIR = "internals";
// The largest file that may be read whole into memory: 64 MiB.
inline constexpr std::uint64_t MAX_HEAP_READ_BYTES = 64ull * 1024 * 1024;
inline constexpr std::uint64_t DEFAULT_PROBE_HEAD_BYTES = 65536;

// One row of the library catalog (internals/library.json) as far as the store reads it; keys it
// does not know stay in `extra`.
struct LibraryClip {
  std::string id;
  // Project-relative for copied media (library/media_0123456789ab.mp4), absolute for linked.
  std::string path;
  std::optional<std::string> filename;
  std::optional<std::string> kind;
  std::vector<std::string> aliases;
  bool external = false;
  Json extra = Json::object();

  static std::optional<LibraryClip> fromJson(const Json& row);
};

// True for a catalog row that names what it stands for: a record with an id and a path that are
// non-empty texts, whose path ends in a file name rather than a folder, in a folder named
// "library" for a copied row and absolute for a linked one.
bool isUsableCatalogRow(const Json& row);

// The catalog's shape for the document reader (lib/json_file.h). Rows are kept whatever they hold
// (writers skip the odd ones and write them back), but a catalog that is not a record, or whose
// clips are not a list, has nothing a writer could keep: Unusable. Missing members are supplied;
// folders of the wrong type are replaced once their bytes are kept (Repaired). A catalog without
// clips, or with a row that is not usable, has its bytes kept too (Repaired): it may have named
// media that nothing readable names now.
DocumentFit catalogShape(Json& catalog);
// What a missing catalog reads as: {version 1, clips [], folders []}.
Json emptyCatalog();

// The external clip's path with forward slashes, else the clip's path joined onto the folder.
std::string clipAbs(const std::string& projectDir, const LibraryClip& clip);

// The one sentence for a project folder that vanished (moved away, renamed, its drive
// disconnected): it names the folder, never its machine path, which may reach an agent.
std::string projectFolderGoneMessage(const std::string& projectDir);

class ProjectFolderGoneError : public FsError {
 public:
  explicit ProjectFolderGoneError(const std::string& projectDir);
};

class ProjectStoreAccess {
 public:
  ProjectStoreAccess(std::string projectDir, std::shared_ptr<FsLike> fs);

  const std::string& projectDir() const { return projectDir_; }

  // True while the folder's session generation equals the one captured at construction and no
  // Save As has left the folder behind.
  bool sessionLive() const;
  // A guard for atomic writes that abandons them once this store's session has ended.
  WriteGuard sessionGuard() const;
  // Moves a finished temporary file (a helper program's output) over its target in the project's
  // cache, unless this store's session has ended (closed, or left behind by a Save As): then the
  // temporary file is removed and the target left as it was. Answers whether it was committed.
  bool commitMadeFile(const std::string& tmp, const std::string& dest) const;
  // Which project of the folder this store was made for (projectDirIncarnation at construction):
  // work that outlives its project tells a later project made in the folder from its own.
  std::uint64_t incarnation() const { return incarnation_; }
  // True when a project file of this store's session existed but could not be read or parsed.
  bool hadUnreadableFile() const;

  // The catalog's clips; empty when the catalog is missing, unreadable, not JSON or has no list.
  std::vector<LibraryClip> listClips() const;

  // Media references. Resolution order: trimmed; absolute -> itself if it exists; containing a
  // separator -> joined onto the folder if it exists; the catalog by id, then filename or alias,
  // then base name (or, for a bare name, id equal to its stem); finally joined onto the folder.
  // A copied row's file is the one ownedRowFile (store/row_file.h) allows for reading, and a path
  // joined onto the folder must stay inside it once links are resolved.
  // Rows of one id that reach different files resolve to the first file whose bytes hash to the
  // id (the content it names), or to nothing when none does: never to the first row by chance.
  std::optional<std::string> resolveRef(const std::string& ref) const;
  // Null for an empty reference or one a model may not use (absolute, or with "..").
  std::optional<std::string> resolveMediaRef(const std::string& ref) const;
  // The catalog id of the item at that path, else toRef of it.
  std::string toMediaRef(const std::string& pathOrRef) const;
  // An absolute path inside the project folder made project-relative; anything else unchanged.
  std::string toRef(const std::string& path) const;
  // The absolute path when it stays inside the project folder, else null.
  std::optional<std::string> resolveWritable(const std::string& path) const;

  // <project>/internals/cache/<name>; a name that is absolute or holds ".." throws.
  std::string artifactPath(const std::string& name) const;
  // artifactPath after creating its parent folder (not created for a deleted folder).
  std::string prepareArtifact(const std::string& name) const;
  // The name in the Downloads folder, else prepareArtifact("exports/<name>").
  std::string exportPath(const std::string& fileName) const;

  bool exists(const std::string& path) const;
  // A read that fails because the project folder itself is gone throws ProjectFolderGoneError.
  std::string readText(const std::string& path) const;
  // Direct write; the folder must exist. Dropped in a deleted folder.
  void writeText(const std::string& path, std::string_view text) const;
  bool writeTextAtomic(const std::string& path, std::string_view text,
                       const WriteGuard& guard = {}) const;
  // Creates the parent folder, then writes atomically.
  bool writeProjectText(const std::string& path, std::string_view text,
                        const WriteGuard& guard = {}) const;

  // Throws ProjectFolderGoneError when the project folder is gone: a read of its files would
  // otherwise answer an empty project. Blocking.
  void requireFolder() const;

  // Creates the folder and its missing parents. Inside this project it throws instead when the
  // project folder is gone (moved away, unmounted or deleted): every writer that makes a folder
  // in a project goes through here, so none brings a vanished project folder back.
  void prepareFolder(const std::string& folder) const;

  // Whole file, refused above MAX_HEAP_READ_BYTES when the size can be learned.
  Bytes readBytes(const std::string& path) const;
  // Whole file without the ceiling; for the project bundle, which keeps its own budget.
  Bytes readBytesForArchive(const std::string& path) const;
  std::optional<std::uint64_t> byteSize(const std::string& path) const;
  bool isDirectory(const std::string& path) const;
  void writeBytes(const std::string& path, const Bytes& data) const;
  void writeBytesAtomic(const std::string& path, const Bytes& data) const;
  bool appendBytes(const std::string& path, const Bytes& data) const;
  std::optional<MediaProbe> probeMedia(const std::string& path,
                                       std::uint64_t headBytes = DEFAULT_PROBE_HEAD_BYTES) const;
  // Allowed in a deleted folder: delete paths must be able to clean up.
  void remove(const std::string& path) const;
  // One file or link, never a folder (nor what a link points at); allowed in a deleted folder.
  void removeFile(const std::string& path) const;
  // The path with every link resolved; nothing when it does not exist or cannot be resolved.
  std::optional<std::string> realPath(const std::string& path) const;
  // Moves the file to the desktop's trash; false (and the file left alone) without one.
  bool trash(const std::string& path) const;
  void rename(const std::string& from, const std::string& to) const;
  void copyFile(const std::string& from, const std::string& to) const;
  std::vector<DirEntry> readDir(const std::string& folder) const;
  std::optional<std::string> downloadDir() const;
  // readDocument (lib/json_file.h) with the document's shape, noting a file that exists but
  // cannot be read, parsed or used as its shape (this session's media sweep then removes nothing).
  Json readJson(const std::string& path, const Json& fallback,
                const DocumentShape& shape = {}) const;

  // The raw file access, for the project registry and the project lock only; folders inside a
  // project are made with prepareFolder.
  FsLike& fsForProjectRegistry() const { return *fs_; }
  std::shared_ptr<FsLike> sharedFs() const { return fs_; }

  bool canStreamImport() const;
  bool canRename() const;
  bool canRescanLibrary() const;
  bool canWriteBytes() const;

 private:
  bool dead() const { return isProjectDirDead(projectDir_); }
  // Deleted, or left behind by a Save As: the folder keeps what it holds.
  bool writesDropped() const { return dead() || isProjectDirLeft(projectDir_); }
  // prepareFolder of the path's folder.
  void ensureParent(const std::string& path) const;
  void noteUnreadable() const;
  std::optional<std::string> existingFile(const std::string& path) const;
  // The file a catalog row reaches: a linked row's existing file, a copied row's ownedRowFile.
  std::optional<std::string> rowFile(const LibraryClip& row) const;
  // resolveRef for an id several rows carry.
  std::optional<std::string> fileOfTwinRows(const std::vector<const LibraryClip*>& rows,
                                            const std::string& id) const;
  // The project-relative reference joined onto the folder, when it exists and, links resolved,
  // stays inside the project (or its library folder).
  std::optional<std::string> projectFile(const std::string& ref) const;

  std::string projectDir_;
  std::shared_ptr<FsLike> fs_;
  std::uint64_t session_;
  std::uint64_t incarnation_;
};

// The library view of a project: `library/` plus its linked catalog items.
std::vector<FileNode> listProjectFiles(const ProjectStoreAccess& store);

}  // namespace rk

// Where the data lives: the data root (`ReelKite` under the per-user data folder,
// $XDG_DATA_HOME or ~/.local/share), the projects folder, the registry file, the rule for project
// ids, and which folder a project id really lives in.
#pragma once
#include <functional>
#include <optional>
#include <string>

#include "lib/errors.h"
#include "lib/fs_like.h"
#include "lib/json.h"

namespace rk {

// The data folder cannot be located (no usable home folder).
class DataRootError : public TavroError {
 public:
  explicit DataRootError(const std::string& message) : TavroError("data_root", message, false) {}
};

// A project id that breaks the id rule; the id came from outside (a route, a tool argument).
class UnsafeProjectIdError : public TavroError {
 public:
  explicit UnsafeProjectIdError(const std::string& id)
      : TavroError("unsafe_project_id", "unsafe project id: " + id, true) {}
};

// $XDG_DATA_HOME when it is an absolute path, else ~/.local/share, the home folder coming from
// the one resolver of the user's folders (userFolders()). Throws DataRootError.
std::string userDataHome();
// The user's Downloads folder: XDG_DOWNLOAD_DIR of user-dirs.dirs, else ~/Downloads; nothing
// when that folder does not exist.
std::optional<std::string> downloadsDir();

std::string dataRoot();      // userDataHome() joined with IDENTITY.dataFolder
std::string projectsRoot();  // dataRoot() + "/projects"
std::string registryPath();  // dataRoot() + "/projects.json"

// 1 to 64 characters of a-z, 0-9 and "_", and not a reserved device name (con, prn, aux, nul,
// com0-com9, lpt0-lpt9, in any case). Such an id is always exactly one path segment.
bool isSafeProjectId(const std::string& value);
// projectsRoot() joined with the id; throws UnsafeProjectIdError for an unsafe id.
std::string safeProjectDir(const std::string& id);

// A project-list entry whose folder is not its project's: its path holds a NUL, or names a folder
// that holds another project or none. The message names the id, never a machine path.
class ProjectFolderRefusedError : public TavroError {
 public:
  explicit ProjectFolderRefusedError(const std::string& id)
      : TavroError("project_folder_refused",
                   "the project list names a folder for \"" + id +
                       "\" that is not this project's, so it was left alone",
                   true) {}

 protected:
  ProjectFolderRefusedError(const std::string& code, const std::string& message)
      : TavroError(code, message, true) {}
};

// The same refusal when the folder's own record is what fails: it does not read as a record or
// names no project, so nothing says the folder is this project's. The sentence is about the
// project's file, which is where the user has to look, not about the list.
class ProjectRecordDamagedError : public ProjectFolderRefusedError {
 public:
  explicit ProjectRecordDamagedError(const std::string& id)
      : ProjectFolderRefusedError("project_record_damaged",
                                  "the settings file of project \"" + id +
                                      "\" (internals/project.json in its folder) is damaged, so "
                                      "the project was left alone") {}
};

// The one rule for the folder a project-list entry names, in two halves. projectEntryPath: the
// entry's absolute `path` with "." and ".." segments taken out and no trailing slash, else
// defaultFolder; a path holding a NUL throws ProjectFolderRefusedError. checkProjectFolder: a
// folder other than defaultFolder, or a defaultFolder that is itself a link, is this project's
// only when its own internals/project.json carries the id; defaultFolder is refused when its
// record carries another id; else ProjectFolderRefusedError (a folder that is gone passes: its
// callers answer that). projectEntryFolder is both.
std::string projectEntryPath(const Json& entry, const std::string& defaultFolder);
void checkProjectFolder(FsLike& fs, const std::string& folder, const std::string& defaultFolder,
                        const std::string& id);
std::string projectEntryFolder(FsLike& fs, const Json& entry, const std::string& defaultFolder);

// Two entries of the project list with one id (a hand edit, a sync tool, a list merged from two
// machines): another folder that is not this project's, the same folder twice, or two folders both
// holding the project.
class ProjectEntriesAmbiguousError : public TavroError {
 public:
  explicit ProjectEntriesAmbiguousError(const std::string& id)
      : TavroError("project_entries_ambiguous",
                   "the project list names more than one folder holding the project \"" + id +
                       "\", so neither was used; delete the copy you don't want from the list",
                   true) {}
};

// The entry that stands for the project `id` among the list's entries: the only one carrying the
// id; else the one whose folder holds the project (its folder exists and checkProjectFolder
// accepts it; entries leading to one folder, however spelled, links resolved, are one); else, when
// none does, the first (every door then refuses it or finds its folder gone, so nothing is acted on
// by chance). Two entries whose different folders both hold the project throw
// ProjectEntriesAmbiguousError. Null when no entry carries the id.
const Json* projectEntryOf(FsLike& fs, const Json& entries, const std::string& id,
                           const std::string& defaultFolder);

// The list as the registry reads it: for an id several entries carry, when one of them holds the
// project, the entries naming a folder that is not this project's, or leading to the holder's
// folder again (spelled through a link, say), are left out; an entry whose folder is missing stays
// (a drive unplugged), and so do all of an id's entries when none holds it. `defaultFolderOf`
// answers an id's default folder ("" for an unsafe id).
Json foldProjectEntries(FsLike& fs, const Json& entries,
                        const std::function<std::string(const std::string&)>& defaultFolderOf);

// Where the project really lives: projectEntryFolder of its registry entry, else the default
// folder. A folder other than the default is bound to the id (boundProjectId); the default
// folder's binding is removed. Fails for an unsafe id, before anything is read, and for an entry
// the rule refuses; a missing, unreadable or malformed registry leaves the default.
std::string projectDirFor(FsLike& fs, const std::string& id);

// The id bound to a folder that is not named after its project (one moved by Save As), or "".
std::string boundProjectId(const std::string& folder);
// The project id of a project folder: the bound id, else the folder's last segment.
std::string projectIdOfFolder(const std::string& folder);
void bindProjectFolder(const std::string& folder, const std::string& id);
void unbindProjectFolder(const std::string& folder);

}  // namespace rk

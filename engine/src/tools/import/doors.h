// The import doors of the UI: paths picked or dropped (linked in place, or copied in while being
// hashed), and browser-level bytes without a path (a paste), uploaded in chunks and spooled to
// disk so that no file is ever held whole in memory. Each ends in registerLibraryClip.
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/json.h"
#include "media/hash_copy.h"
#include "system/command.h"
#include "tools/import/register.h"

namespace rk::import {

// One imported file: the media's absolute path (the linked source, or the copy in the project),
// its file name, the row's path and the library id.
struct Uploaded {
  std::string path;
  std::string name;
  std::string rel;
  std::string id;
};

struct DoorFailure {
  std::string path;
  std::string name;
  std::string error;
};

struct DoorReport {
  std::vector<Uploaded> imported;
  std::vector<DoorFailure> failed;
  // "Couldn't import <name>: <reason>" or "Couldn't import <n> files (<names>): <reason>" (the
  // last failure's reason); nothing when all went in.
  std::optional<std::string> notice;
};

enum class ImportMode { Link, Copy };

// Bytes read of the file at `path` (forward slashes): the UI's import jobs are keyed by path.
using PathProgress =
    std::function<void(const std::string& path, std::uint64_t read, std::uint64_t total)>;

// Imports each path in turn; a failure never stops the others. Link: staged by the store's
// streaming probe and registered as external. Copy: copied into the library while hashed.
// A file whose extension names no accepted kind is refused with the accepted list; with a runner,
// an empty file or one whose content is not what its name says (ffprobe) is refused too.
Task<DoorReport> importPaths(ProjectStoreAccess store, std::vector<std::string> paths,
                             ImportMode mode, PathProgress progress = {},
                             CommandRunner* runner = nullptr);

std::optional<std::string> failureNotice(const std::vector<DoorFailure>& failures);
Json toJson(const Uploaded& u);
Json toJson(const DoorReport& report);

// Removes the upload spools (library/.incoming-*) that nothing will finish: those of earlier runs,
// and those of uploads whose project session has ended (a closed project's catalog takes no more
// rows; such an upload of this run is ended, its file closed). Spools still being written are
// kept, another process's too (its writer holds a lock on the file). Blocking; run when a project
// opens and closes, and before each new spool.
void sweepStaleSpools(const ProjectStoreAccess& store);

// Marks one spool as being written for as long as it lives.
class SpoolClaim;
class SpoolFile;

// Bytes of one browser-level file arriving in chunks: spooled to library/.incoming-<run>-<uuid>
// and hashed on the way; finish registers the copy. An upload the page abandons keeps its spool
// until the sweep after its project's close, which closes and removes the file and ends the
// upload: its later chunks and its end are refused with a sentence that says so.
class UploadSpool {
 public:
  // Blocking (creates the spool file). With a runner, the bytes are checked by content (ffprobe)
  // before they are registered, as every import by bytes is.
  UploadSpool(ProjectStoreAccess store, std::string name, std::string mimeType,
              CommandRunner* runner = nullptr);
  ~UploadSpool();
  const ProjectStoreAccess& store() const { return store_; }
  // Blocking.
  void append(std::string_view bytes);
  std::uint64_t size() const;
  // Whether the sweep ended the upload (its project's session is over).
  bool ended() const;
  // Registers the spooled file; the spool is gone afterwards whatever happens.
  Task<Uploaded> finish();
  // Blocking; idempotent.
  void discard();

 private:
  ProjectStoreAccess store_;
  std::string name_;
  std::string mimeType_;
  CommandRunner* runner_ = nullptr;
  std::string path_;
  std::shared_ptr<SpoolFile> file_;
  std::shared_ptr<SpoolClaim> claim_;
};

}  // namespace rk::import

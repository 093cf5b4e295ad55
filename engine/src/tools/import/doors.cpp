#include "tools/import/doors.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <string_view>

#include "media/linked_scope.h"
#include "project/runtime.h"
#include "project/types.h"
#include "tools/import/import_media.h"

namespace rk::import {

namespace {

using project::onFiles;

constexpr std::string_view SPOOL_PREFIX = ".incoming-";

// This run's mark on its spools, so a glance at a library tells a left-over spool of an earlier
// run (an upload the page abandoned, a crash) from one being written.
const std::string& runMark() {
  static const std::string mark = project::newSessionId();
  return mark;
}

// The spools being written now, each with the store it is written through. A spool missing here
// was left by an earlier run; one whose store's session has ended can no longer be registered (a
// closed project's catalog takes no more rows). Either is stale. Never destroyed: uploads may
// outlive the engine's teardown at exit.
struct LiveSpool {
  ProjectStoreAccess store;
  // The upload's open file, when the spool is an upload's (a copy's spool has none here).
  std::weak_ptr<SpoolFile> file;
};
struct LiveSpools {
  std::mutex mu;
  std::map<std::string, LiveSpool> byPath;
};
LiveSpools& liveSpools() {
  static auto* spools = new LiveSpools;
  return *spools;
}

}  // namespace

// An upload's spool file: the writer, and whether the upload was ended from outside (its
// project's session ended while it was open). Every use of the writer holds the mutex, since the
// sweep that ends it runs on another thread than the chunks.
class SpoolFile {
 public:
  std::mutex mu;
  std::unique_ptr<media::HashingWriter> writer;
  bool ended = false;
};

class SpoolClaim {
 public:
  SpoolClaim(std::string path, const ProjectStoreAccess& store, std::weak_ptr<SpoolFile> file = {})
      : path_(std::move(path)) {
    std::lock_guard lock(liveSpools().mu);
    liveSpools().byPath.insert_or_assign(path_, LiveSpool{store, std::move(file)});
  }
  ~SpoolClaim() {
    std::lock_guard lock(liveSpools().mu);
    liveSpools().byPath.erase(path_);
  }
  SpoolClaim(const SpoolClaim&) = delete;
  SpoolClaim& operator=(const SpoolClaim&) = delete;

 private:
  std::string path_;
};

namespace {

constexpr const char* ENDED_UPLOAD =
    "the project closed before this upload finished; start the import again.";

// Whether another process still writes the spool: a spool is locked (flock) by its writer for as
// long as its file is open, and a process that ends, however it ends, lets go of it. A spool that
// cannot be opened is not judged here.
bool lockedByItsWriter(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

// Ends an upload whose session is over: its file is closed and removed, so the disk space comes
// back now rather than when the program exits, and its next chunk or end is refused.
void endUpload(SpoolFile& file) {
  std::lock_guard lock(file.mu);
  file.ended = true;
  if (file.writer) file.writer->discard();
}

}  // namespace

void sweepStaleSpools(const ProjectStoreAccess& store) {
  const std::string library = joinPath({store.projectDir(), "library"});
  enum class Verdict { Live, Upload, Stale };
  const auto judge = [](const std::string& path, std::shared_ptr<SpoolFile>& upload) {
    std::lock_guard lock(liveSpools().mu);
    const auto it = liveSpools().byPath.find(path);
    if (it == liveSpools().byPath.end()) return Verdict::Stale;
    if (it->second.store.sessionLive()) return Verdict::Live;
    upload = it->second.file.lock();
    return upload ? Verdict::Upload : Verdict::Stale;
  };
  try {
    if (!store.exists(library)) return;
    for (const auto& entry : store.readDir(library)) {
      if (entry.isDirectory || !entry.name.starts_with(SPOOL_PREFIX)) continue;
      const std::string path = joinPath({library, entry.name});
      std::shared_ptr<SpoolFile> upload;
      const Verdict verdict = judge(path, upload);
      if (verdict == Verdict::Live) continue;
      if (verdict == Verdict::Upload) {
        endUpload(*upload);
        continue;
      }
      // Not this run's: another instance's upload into the same folder may be under way.
      if (lockedByItsWriter(path)) continue;
      try {
        store.remove(path);
      } catch (const std::exception&) {
        // Tried again at the next open or close.
      }
    }
  } catch (const std::exception&) {
  }
}

namespace {

std::string incomingPath(const ProjectStoreAccess& store) {
  return joinPath({store.projectDir(), "library",
                   std::string(SPOOL_PREFIX) + runMark() + "-" + project::newSessionId()});
}

Uploaded uploadedOf(const ProjectStoreAccess& store, const LibEntry& e, const std::string& name,
                    bool linked, const std::string& source) {
  Uploaded u;
  // A row's path is relative to the project for a copy, absolute for media linked in place.
  if (linked) {
    u.path = source;
  } else {
    u.path = isAbsolutePath(e.path) ? e.path : joinPath({store.projectDir(), e.path});
  }
  u.name = name;
  u.rel = e.path;
  u.id = e.id;
  return u;
}

Task<Uploaded> importOne(ProjectStoreAccess store, std::string path, ImportMode mode,
                         PathProgress progress, CommandRunner* runner) {
  const std::string name = baseName(path);
  const auto kind = kindOfName(name);
  if (!kind) throw ImportRefused(unknownKindText(name));
  auto step1 = onFiles([store, path] { return store.isDirectory(path); });
  const bool folder = co_await std::move(step1);
  if (folder) throw ImportRefused("'" + name + "' is a folder; choose the media files in it");
  if (runner && *kind != media::MediaKind::Subtitle) {
    // The file's content must be what its name says, as for every other door; an empty file is
    // named as such rather than by ffprobe's own error.
    auto check = onFiles([store, path, runner, kind = *kind, name]() -> std::optional<std::string> {
      try {
        if (store.fsForProjectRegistry().stat(path).size == 0) return "imported media was empty";
      } catch (...) {
      }
      return confirmKindByProbe(*runner, path, kind, name);
    });
    if (auto refusal = co_await std::move(check)) throw ImportRefused(*refusal);
  }

  if (mode == ImportMode::Link) {
    auto stage = [store, path] { return stageByPath(store, path, false); };
    auto step2 = onFiles(stage);
    StagedFile staged = co_await std::move(step2);
    RegisterOptions options;
    options.externalPath = path;
    auto task = registerLibraryClip(store, std::move(staged), name, *kind, options);
    const LibEntry entry = co_await std::move(task);
    media::allowLinkedMedia(path);
    co_return uploadedOf(store, entry, name, true, path);
  }

  const std::string spool = incomingPath(store);
  const SpoolClaim claim(spool, store);
  auto copy = [store, path, spool, progress] {
    sweepStaleSpools(store);
    store.prepareFolder(parentPath(spool));
    media::CopyOptions options;
    if (progress) {
      options.progress = [progress, path](std::uint64_t done, std::uint64_t total) {
        progress(path, done, total);
      };
    }
    return media::copyHashing(path, spool, options);
  };
  auto step3 = onFiles(copy);
  media::HashedFile hashed = co_await std::move(step3);
  RegisterOptions options;
  options.ownLinkedRow = true;  // the user asked for the media inside the project
  auto task = registerLibraryClip(store, stageHashed(store, spool, std::move(hashed)), name, *kind,
                                  options);
  const LibEntry entry = co_await std::move(task);
  co_return uploadedOf(store, entry, name, false, path);
}

}  // namespace

std::optional<std::string> failureNotice(const std::vector<DoorFailure>& failures) {
  if (failures.empty()) return std::nullopt;
  const std::string& reason = failures.back().error;
  if (failures.size() == 1) return "Couldn't import " + failures[0].name + ": " + reason;
  std::string names;
  for (const auto& f : failures) {
    if (!names.empty()) names += ", ";
    names += f.name;
  }
  return "Couldn't import " + std::to_string(failures.size()) + " files (" + names + "): " + reason;
}

Task<DoorReport> importPaths(ProjectStoreAccess store, std::vector<std::string> paths,
                             ImportMode mode, PathProgress progress, CommandRunner* runner) {
  DoorReport report;
  for (const auto& raw : paths) {
    const std::string path = normalizeSlashes(trim(raw), true);
    std::exception_ptr failure;
    try {
      auto task = importOne(store, path, mode, progress, runner);
      report.imported.push_back(co_await std::move(task));
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      report.failed.push_back({path, baseName(path), toUserMessage(failure)});
    }
  }
  report.notice = failureNotice(report.failed);
  co_return report;
}

Json toJson(const Uploaded& u) {
  return Json{{"path", u.path}, {"name", u.name}, {"rel", u.rel}, {"id", u.id}};
}

Json toJson(const DoorReport& report) {
  Json imported = Json::array();
  for (const auto& u : report.imported) imported.push_back(toJson(u));
  Json failed = Json::array();
  for (const auto& f : report.failed) {
    failed.push_back(Json{{"path", f.path}, {"name", f.name}, {"error", f.error}});
  }
  Json out = Json{{"imported", imported}, {"failed", failed}};
  out["notice"] = report.notice ? Json(*report.notice) : Json(nullptr);
  return out;
}

UploadSpool::UploadSpool(ProjectStoreAccess store, std::string name, std::string mimeType,
                         CommandRunner* runner)
    : store_(std::move(store)),
      name_(std::move(name)),
      mimeType_(std::move(mimeType)),
      runner_(runner),
      file_(std::make_shared<SpoolFile>()) {
  path_ = incomingPath(store_);
  claim_ = std::make_shared<SpoolClaim>(path_, store_, file_);
  sweepStaleSpools(store_);
  store_.prepareFolder(parentPath(path_));
  auto writer = std::make_unique<media::HashingWriter>(path_);
  std::lock_guard lock(file_->mu);
  // A sweep for a session that ended while the file was being made: the upload never starts.
  if (file_->ended) throw ImportRefused(ENDED_UPLOAD);
  file_->writer = std::move(writer);
}

UploadSpool::~UploadSpool() = default;

void UploadSpool::append(std::string_view bytes) {
  std::lock_guard lock(file_->mu);
  if (file_->ended) throw ImportRefused(ENDED_UPLOAD);
  file_->writer->append(bytes);
}

std::uint64_t UploadSpool::size() const {
  std::lock_guard lock(file_->mu);
  return file_->writer ? file_->writer->size() : 0;
}

bool UploadSpool::ended() const {
  std::lock_guard lock(file_->mu);
  return file_->ended;
}

void UploadSpool::discard() {
  std::lock_guard lock(file_->mu);
  if (file_->writer) file_->writer->discard();
}

Task<Uploaded> UploadSpool::finish() {
  if (ended()) throw ImportRefused(ENDED_UPLOAD);
  std::string name = baseName(normalizeSlashes(trim(name_)));
  if (name.empty()) name = "upload.bin";
  if (extWithDot(name).empty()) name += mimeExt(mimeType_);
  const auto kind = kindOfName(name);
  if (!kind) {
    auto step4 = onFiles([this] { discard(); });
    co_await std::move(step4);
    throw ImportRefused(unknownKindText(name));
  }
  if (size() == 0) {
    auto step5 = onFiles([this] { discard(); });
    co_await std::move(step5);
    throw ImportRefused("imported media was empty");
  }
  media::HashedFile hashed;
  std::exception_ptr failure;
  try {
    auto step6 = onFiles([this] {
      std::lock_guard lock(file_->mu);
      if (file_->ended) throw ImportRefused(ENDED_UPLOAD);
      return file_->writer->finish();
    });
    hashed = co_await std::move(step6);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure && runner_ && *kind != media::MediaKind::Subtitle) {
    // Uploaded bytes are checked by content before they are registered: a page saved as .mp4 is
    // refused here rather than failing later in the preview or the export.
    try {
      auto confirm = [this, name, kind = *kind] {
        return confirmKindByProbe(*runner_, path_, kind, name);
      };
      auto step8 = onFiles(confirm);
      if (auto refusal = co_await std::move(step8)) throw ImportRefused(*refusal);
    } catch (...) {
      failure = std::current_exception();
    }
  }
  // An upload ended by its project's close says so, not what reading its removed file said.
  if (failure && ended()) failure = std::make_exception_ptr(ImportRefused(ENDED_UPLOAD));
  if (failure) {
    auto step7 = onFiles([this] { discard(); });
    co_await std::move(step7);
    std::rethrow_exception(failure);
  }
  auto task =
      registerLibraryClip(store_, stageHashed(store_, path_, std::move(hashed)), name, *kind);
  const LibEntry entry = co_await std::move(task);
  co_return uploadedOf(store_, entry, name, false, "");
}

}  // namespace rk::import

// The file access under every project store: four required operations and a set of optional ones
// that a store tests for (supports()) before it uses them. Paths are absolute, with forward
// slashes. A path holding a NUL character is refused before any call (exists answers false: no
// file's name holds one): the system would read it only up to the NUL, so a check and an act on
// the same text would reach different files. The
// desktop implementation is HostFs (tools/native); LocalFs is the plain POSIX one; tests use FakeFs
// (tools/store/fake_fs.h), which can fail on demand.
#pragma once
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/errors.h"

namespace rk {

using Bytes = std::vector<std::uint8_t>;

// What a streaming hash of a file answers: the first 12 hex digits of its SHA-256, its size and
// its first bytes.
struct MediaProbe {
  std::string id12;
  std::uint64_t size = 0;
  Bytes head;
};

struct FsStat {
  bool isDirectory = false;
  std::uint64_t size = 0;
};

struct DirEntry {
  std::string name;
  bool isDirectory = false;
  // A symbolic link (isDirectory then tells what it points at). A copy of a folder tree copies
  // it as a link and never walks into it: a link to an ancestor would recurse for ever.
  bool isSymlink = false;
};

// The optional operations of a file access.
enum class FsOp {
  ReadBytes,
  WriteBytes,
  AppendBytes,
  ProbeMedia,
  Stat,
  ReadDir,
  Remove,
  Trash,
  CopyFile,
  Rename,
  DownloadDir,
  // Flushes a written file to the disk; atomic writes call it before they rename.
  SyncFile,
  // Copies a symbolic link as a link.
  CopySymlink,
  // Removes one file or link, never a folder.
  RemoveFile,
  // Resolves every link of a path.
  RealPath,
};

// A failure of the file layer (an unsupported operation, a refused read, an operating-system
// error). Not expected: it reaches the caller as a fault unless the caller handles it.
class FsError : public TavroError {
 public:
  explicit FsError(const std::string& message, int osError = 0)
      : TavroError("fs", message, false), osError_(osError) {}
  // The errno behind the failure, 0 when there is none.
  int osError() const { return osError_; }

 private:
  int osError_;
};

// True when a path holds a NUL character.
inline bool hasNulCharacter(std::string_view path) {
  return path.find('\0') != std::string_view::npos;
}

// The one sentence every layer refuses such a path with, before the system sees it: the file
// access here, and the native commands below it (native/native.h), which the page may call with
// any text.
inline constexpr const char* kNulPathRefusal = "a path holding a NUL character is refused";

// Throws FsError with that sentence (EINVAL) when the path holds a NUL.
inline void refuseNulPath(std::string_view path) {
  if (hasNulCharacter(path)) throw FsError(kNulPathRefusal, EINVAL);
}

class FsLike {
 public:
  virtual ~FsLike() = default;

  // Required.
  virtual bool exists(const std::string& path) = 0;
  virtual std::string readTextFile(const std::string& path) = 0;
  // Creates or overwrites the file; its folder exists.
  virtual void writeTextFile(const std::string& path, std::string_view text) = 0;
  // Creates the folder and every missing parent; an existing folder is success.
  virtual void mkdir(const std::string& path) = 0;

  // Optional: supports(op) says whether the operation below is there.
  virtual bool supports(FsOp op) const { return false; }
  virtual Bytes readBytes(const std::string& path) { unsupported("readBytes"); }
  virtual void writeBytes(const std::string& path, const Bytes& data) { unsupported("writeBytes"); }
  virtual void appendBytes(const std::string& path, const Bytes& data) {
    unsupported("appendBytes");
  }
  virtual MediaProbe probeMedia(const std::string& path, std::uint64_t headBytes) {
    unsupported("probeMedia");
  }
  virtual FsStat stat(const std::string& path) { unsupported("stat"); }
  virtual std::vector<DirEntry> readDir(const std::string& path) { unsupported("readDir"); }
  // Deletes a file, or a folder with everything in it.
  virtual void remove(const std::string& path) { unsupported("remove"); }
  // Deletes one file, or a link itself (never what it points at); a folder is refused.
  virtual void removeFile(const std::string& path) { unsupported("removeFile"); }
  // The path with every link resolved, "." and ".." taken out; throws when it does not exist.
  virtual std::string realPath(const std::string& path) { unsupported("realPath"); }
  virtual void trash(const std::string& path) { unsupported("trash"); }
  virtual void copyFile(const std::string& from, const std::string& to) { unsupported("copyFile"); }
  // Moves a file or folder, replacing an existing target file.
  virtual void rename(const std::string& from, const std::string& to) { unsupported("rename"); }
  // The user's Downloads folder, or nothing when there is none.
  virtual std::optional<std::string> downloadDir() { unsupported("downloadDir"); }
  virtual void syncFile(const std::string& path) { unsupported("syncFile"); }
  // Creates `to` as a symbolic link with the same target as the link `from`.
  virtual void copySymlink(const std::string& from, const std::string& to) {
    unsupported("copySymlink");
  }

 protected:
  [[noreturn]] static void unsupported(const char* op) {
    throw FsError(std::string("this file access has no ") + op);
  }
};

}  // namespace rk

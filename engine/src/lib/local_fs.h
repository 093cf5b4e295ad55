// The plain POSIX file access: every operation of FsLike that the local file system can do by
// itself (no media probe, no trash, no Downloads folder; HostFs adds those). Every operation
// refuses a path holding a NUL character before the system sees it. Stateless and safe to
// call from any thread, so stores built on it can run on the worker pool.
#pragma once
#include "lib/fs_like.h"

namespace rk {

class LocalFs : public FsLike {
 public:
  bool exists(const std::string& path) override;
  std::string readTextFile(const std::string& path) override;
  void writeTextFile(const std::string& path, std::string_view text) override;
  void mkdir(const std::string& path) override;

  bool supports(FsOp op) const override;
  Bytes readBytes(const std::string& path) override;
  void writeBytes(const std::string& path, const Bytes& data) override;
  void appendBytes(const std::string& path, const Bytes& data) override;
  FsStat stat(const std::string& path) override;
  std::vector<DirEntry> readDir(const std::string& path) override;
  void remove(const std::string& path) override;
  void removeFile(const std::string& path) override;
  std::string realPath(const std::string& path) override;
  void copyFile(const std::string& from, const std::string& to) override;
  void rename(const std::string& from, const std::string& to) override;
  void syncFile(const std::string& path) override;
  void copySymlink(const std::string& from, const std::string& to) override;
};

// Raises the FsError for an operating-system failure on a path: "<path>: <system error text>".
[[noreturn]] void throwPathError(const std::string& path, int errnum);

}  // namespace rk

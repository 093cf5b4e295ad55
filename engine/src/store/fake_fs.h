// An in-memory FsLike for tests: every operation, each one able to fail on demand, and a hook
// that runs before each call (to close a session in the middle of a write, for example).
// Thread-safe, so stores over it can be driven from the worker pool.
//
//   auto fs = std::make_shared<FakeFs>();
//   fs->putFile("/p/internals/timeline.json", "{}");
//   fs->failOn("rename", "timeline");        // every rename touching "timeline" fails
//   fs->disable(FsOp::Rename);               // or the file access has no rename at all
#pragma once
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "lib/fs_like.h"
#include "store/paths.h"

namespace rk {

// The whole tree is two containers: files_ maps a full path to its content and dirs_ lists the
// folders. Paths are matched as exact text, so "/p" and "/p/" differ. Apart from supports(), an
// FsLike operation first calls enter(), which runs the hook, counts the call and may throw an
// injected failure; only then does it lock mu_ and do its work. enter() must have released mu_ by
// then, as the mutex is not recursive. Set-up and inspection methods skip enter(), so they are not
// counted and cannot be made to fail.
class FakeFs : public FsLike {
 public:
  // addDirs stops short of "/", so the root is put in here; without it a file directly under "/"
  // would have no parent folder and could not be written.
  FakeFs() { dirs_.insert("/"); }

  // --- set-up and inspection ---
  void disable(FsOp op) {
    std::lock_guard lock(mu_);
    // Only supports() reads this set; the operation itself still runs if it is called.
    disabled_.insert(op);
  }
  // Fails calls of the named operation ("exists", "readTextFile", "writeTextFile", "mkdir",
  // "readBytes", "writeBytes", "appendBytes", "probeMedia", "stat", "readDir", "remove", "trash",
  // "copyFile", "rename", "downloadDir", "syncFile") whose path contains pathPart; `times` < 0
  // means every call.
  void failOn(std::string op, std::string pathPart, std::string message = "injected failure",
              int times = -1) {
    std::lock_guard lock(mu_);
    // Rules add up and are tried in the order given. An empty pathPart matches every path, and is
    // the only one that reaches downloadDir, whose path is empty. For rename and copyFile the
    // source path is matched, not the target.
    failures_.push_back({std::move(op), std::move(pathPart), std::move(message), times});
  }
  void clearFailures() {
    std::lock_guard lock(mu_);
    failures_.clear();
  }
  // Runs before every operation, outside the lock, with the operation's name and first path.
  std::function<void(const std::string& op, const std::string& path)> beforeOp;

  void putFile(const std::string& path, const std::string& content) {
    std::lock_guard lock(mu_);
    // Unlike writeTextFile, which throws when the parent folder is missing, this creates it and
    // the folders above it.
    addDirs(parentPath(path));
    files_[path] = content;
  }
  void putDir(const std::string& path) {
    std::lock_guard lock(mu_);
    addDirs(path);
  }
  bool hasFile(const std::string& path) const {
    std::lock_guard lock(mu_);
    return files_.count(path) > 0;
  }
  bool hasDir(const std::string& path) const {
    std::lock_guard lock(mu_);
    return dirs_.count(path) > 0;
  }
  std::string fileText(const std::string& path) const {
    std::lock_guard lock(mu_);
    auto it = files_.find(path);
    // A missing file and an empty one both give ""; hasFile tells them apart.
    return it == files_.end() ? std::string() : it->second;
  }
  // Every file path, sorted.
  std::vector<std::string> filePaths() const {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& [p, c] : files_) out.push_back(p);
    return out;
  }
  int calls(const std::string& op) const {
    std::lock_guard lock(mu_);
    auto it = calls_.find(op);
    // Counts attempts, including those an injected failure stopped, since enter() counts before it
    // throws.
    return it == calls_.end() ? 0 : it->second;
  }
  void setDownloads(std::optional<std::string> dir) {
    std::lock_guard lock(mu_);
    downloads_ = std::move(dir);
  }

  // --- FsLike ---
  bool exists(const std::string& path) override {
    enter("exists", path);
    std::lock_guard lock(mu_);
    return files_.count(path) || dirs_.count(path);
  }
  std::string readTextFile(const std::string& path) override {
    enter("readTextFile", path);
    std::lock_guard lock(mu_);
    return fileOrThrow(path);
  }
  void writeTextFile(const std::string& path, std::string_view text) override {
    enter("writeTextFile", path);
    std::lock_guard lock(mu_);
    writeLocked(path, std::string(text), false);
  }
  void mkdir(const std::string& path) override {
    enter("mkdir", path);
    std::lock_guard lock(mu_);
    if (files_.count(path)) throw FsError(path + ": File exists (os error 17)", 17);
    // Missing parents are created too, and a folder that already exists is no error.
    addDirs(path);
  }
  bool supports(FsOp op) const override {
    std::lock_guard lock(mu_);
    return !disabled_.count(op);
  }
  Bytes readBytes(const std::string& path) override {
    enter("readBytes", path);
    std::lock_guard lock(mu_);
    const std::string& s = fileOrThrow(path);
    return Bytes(s.begin(), s.end());
  }
  void writeBytes(const std::string& path, const Bytes& data) override {
    enter("writeBytes", path);
    std::lock_guard lock(mu_);
    writeLocked(path, std::string(data.begin(), data.end()), false);
  }
  void appendBytes(const std::string& path, const Bytes& data) override {
    enter("appendBytes", path);
    std::lock_guard lock(mu_);
    writeLocked(path, std::string(data.begin(), data.end()), true);
  }
  // A stand-in digest (FNV-1a, not SHA-256): tests of the store only need a stable answer.
  MediaProbe probeMedia(const std::string& path, std::uint64_t headBytes) override {
    enter("probeMedia", path);
    std::lock_guard lock(mu_);
    const std::string& s = fileOrThrow(path);
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
    MediaProbe probe{std::string(hex, 12), s.size(), {}};
    // headBytes may exceed the file's size, so the smaller of the two is taken: a 5-byte file
    // probed with 16 gives a head of 5 bytes.
    probe.head.assign(s.begin(), s.begin() + std::min<std::uint64_t>(headBytes, s.size()));
    return probe;
  }
  FsStat stat(const std::string& path) override {
    enter("stat", path);
    std::lock_guard lock(mu_);
    if (dirs_.count(path)) return {true, 0};
    return {false, fileOrThrow(path).size()};
  }
  std::vector<DirEntry> readDir(const std::string& path) override {
    enter("readDir", path);
    std::lock_guard lock(mu_);
    if (!dirs_.count(path)) throw notFound(path);
    std::map<std::string, bool> children;
    // The root already ends in a slash; adding another would give "//", which matches none of its
    // children.
    const std::string prefix = path == "/" ? "/" : path + "/";
    for (const auto& d : dirs_) {
      // Only direct children count: for "/p", "/p/a" is listed as "a", while "/p/a/b" has a
      // further slash and is skipped. The size test leaves out "/" itself when the root is listed.
      if (d.size() > prefix.size() && d.compare(0, prefix.size(), prefix) == 0 &&
          d.find('/', prefix.size()) == std::string::npos) {
        children[d.substr(prefix.size())] = true;
      }
    }
    for (const auto& [f, c] : files_) {
      if (f.size() > prefix.size() && f.compare(0, prefix.size(), prefix) == 0 &&
          f.find('/', prefix.size()) == std::string::npos) {
        children[f.substr(prefix.size())] = false;
      }
    }
    std::vector<DirEntry> out;
    for (const auto& [name, isDir] : children) out.push_back({name, isDir});
    return out;
  }
  void remove(const std::string& path) override {
    enter("remove", path);
    std::lock_guard lock(mu_);
    // Takes a file or a whole folder, and a missing path is no error, unlike in removeFile.
    files_.erase(path);
    eraseTree(path);
  }
  void removeFile(const std::string& path) override {
    enter("removeFile", path);
    std::lock_guard lock(mu_);
    if (dirs_.count(path)) throw FsError(path + ": Is a directory (os error 21)", 21);
    if (!files_.erase(path)) throw notFound(path);
  }
  // No links here: a path that exists is its own real path.
  std::string realPath(const std::string& path) override {
    enter("realPath", path);
    std::lock_guard lock(mu_);
    if (!dirs_.count(path) && !files_.count(path)) throw notFound(path);
    return path;
  }
  void trash(const std::string& path) override {
    enter("trash", path);
    std::lock_guard lock(mu_);
    // Same effect as remove, with nothing kept to restore from; only the name seen by failOn,
    // calls and the hook differs.
    files_.erase(path);
    eraseTree(path);
  }
  void copyFile(const std::string& from, const std::string& to) override {
    enter("copyFile", from);
    std::lock_guard lock(mu_);
    std::string content = fileOrThrow(from);
    writeLocked(to, std::move(content), false);
  }
  void rename(const std::string& from, const std::string& to) override {
    enter("rename", from);
    std::lock_guard lock(mu_);
    // The target's parent must exist for files and folders alike. It is tested before the source,
    // so when both are missing the error names the target.
    if (!dirs_.count(parentPath(to))) throw notFound(to);
    if (auto it = files_.find(from); it != files_.end()) {
      files_[to] = it->second;
      files_.erase(from);
      return;
    }
    if (!dirs_.count(from)) throw notFound(from);
    moveTree(from, to);
  }
  std::optional<std::string> downloadDir() override {
    enter("downloadDir", "");
    std::lock_guard lock(mu_);
    return downloads_;
  }
  void syncFile(const std::string& path) override {
    enter("syncFile", path);
    std::lock_guard lock(mu_);
    // Only checks that the file exists; content held in memory has nothing to flush.
    fileOrThrow(path);
  }

 private:
  struct Failure {
    std::string op, pathPart, message;
    int times;
  };

  static FsError notFound(const std::string& path) {
    return FsError(path + ": No such file or directory (os error 2)", 2);
  }

  void enter(const std::string& op, const std::string& path) {
    // Called without the lock so that the hook can use this object. An operation called from the
    // hook runs the hook again, so it must guard against endless nesting. The member is read
    // without mu_, so set it before other threads use the object.
    if (beforeOp) beforeOp(op, path);
    std::lock_guard lock(mu_);
    ++calls_[op];
    for (auto& f : failures_) {
      if (f.times == 0 || f.op != op || path.find(f.pathPart) == std::string::npos) continue;
      // A negative count is never lowered and so never runs out; times = 2 fails two matching
      // calls, reaches 0 and is skipped from then on.
      if (f.times > 0) --f.times;
      throw FsError(f.message);
    }
  }
  // The caller must hold mu_ for as long as it uses the returned reference. A folder's path throws
  // not found as well.
  const std::string& fileOrThrow(const std::string& path) const {
    auto it = files_.find(path);
    if (it == files_.end()) throw notFound(path);
    return it->second;
  }
  // The caller must hold mu_. Both tests come before any change, so a refused write leaves the old
  // content; appending to a missing file creates it.
  void writeLocked(const std::string& path, std::string content, bool append) {
    if (!dirs_.count(parentPath(path))) throw notFound(path);
    if (dirs_.count(path)) throw FsError(path + ": Is a directory (os error 21)", 21);
    if (append) {
      files_[path] += content;
    } else {
      files_[path] = std::move(content);
    }
  }
  void addDirs(const std::string& path) {
    std::string p = path;
    // Adds the path and each folder above it: "/p/internals" inserts "/p/internals", then "/p",
    // and stops at the root.
    while (!p.empty() && p != "/") {
      dirs_.insert(p);
      p = parentPath(p);
    }
  }
  void eraseTree(const std::string& path) {
    // The slash keeps neighbours out: erasing "/a" must not take "/ab". A file at the path itself
    // is left to the caller.
    const std::string prefix = path + "/";
    dirs_.erase(path);
    for (auto it = dirs_.begin(); it != dirs_.end();) {
      it = it->compare(0, prefix.size(), prefix) == 0 ? dirs_.erase(it) : std::next(it);
    }
    for (auto it = files_.begin(); it != files_.end();) {
      it = it->first.compare(0, prefix.size(), prefix) == 0 ? files_.erase(it) : std::next(it);
    }
  }
  void moveTree(const std::string& from, const std::string& to) {
    const std::string prefix = from + "/";
    std::map<std::string, std::string> movedFiles;
    std::set<std::string> movedDirs{to};
    for (const auto& d : dirs_) {
      // substr keeps the leading slash of the rest: moving "/a" to "/b" turns "/a/x" into "/b"
      // followed by "/x".
      if (d.compare(0, prefix.size(), prefix) == 0) movedDirs.insert(to + d.substr(from.size()));
    }
    for (const auto& [f, c] : files_) {
      if (f.compare(0, prefix.size(), prefix) == 0) movedFiles[to + f.substr(from.size())] = c;
    }
    // The old tree goes before the new paths are put in; the other way round, a target below the
    // source would be erased with it.
    eraseTree(from);
    dirs_.insert(movedDirs.begin(), movedDirs.end());
    files_.insert(movedFiles.begin(), movedFiles.end());
  }

  mutable std::mutex mu_;
  std::map<std::string, std::string> files_;
  std::set<std::string> dirs_;
  std::set<FsOp> disabled_;
  std::vector<Failure> failures_;
  std::map<std::string, int> calls_;
  std::optional<std::string> downloads_;
};

}  // namespace rk

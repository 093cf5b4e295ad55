#include "lib/local_fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "lib/system_error.h"
#include "lib/unique_fd.h"

namespace rk {

namespace {

namespace fs = std::filesystem;

int openOrThrow(const std::string& path, int flags, mode_t mode = 0666) {
  refuseNulPath(path);
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throwPathError(path, errno);
  return fd;
}

void writeAll(int fd, const std::string& path, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      throwPathError(path, errno);
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

std::string readAll(const std::string& path) {
  // Opened without waiting and checked before the first read: a named pipe (or a device) in the
  // place of a stored file would otherwise hold this worker until some writer came along.
  UniqueFd fd(openOrThrow(path, O_RDONLY | O_NONBLOCK));
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) throwPathError(path, errno);
  if (S_ISDIR(st.st_mode)) throwPathError(path, EISDIR);
  if (!S_ISREG(st.st_mode)) throw FsError(path + ": not a regular file", EINVAL);
  // Back to blocking reads for the file itself (a slow disk is waited for, not reported as EAGAIN).
  if (const int flags = ::fcntl(fd.get(), F_GETFL); flags >= 0)
    ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  std::string out;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      throwPathError(path, errno);
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

void writeWhole(const std::string& path, const char* data, std::size_t size, int extraFlags) {
  UniqueFd fd(openOrThrow(path, O_WRONLY | O_CREAT | extraFlags));
  writeAll(fd.get(), path, data, size);
  if (int err = fd.close()) throwPathError(path, err);
}

}  // namespace

void throwPathError(const std::string& path, int errnum) {
  throw FsError(path + ": " + systemErrorText(errnum), errnum);
}

bool LocalFs::exists(const std::string& path) {
  // No file's name holds a NUL: the answer, without asking the system about a shorter path.
  if (hasNulCharacter(path)) return false;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return true;
  // A missing entry is an answer; anything else (a folder we may not search) is a failure, so a
  // caller never mistakes an unreadable file for a missing one.
  if (errno == ENOENT || errno == ENOTDIR) return false;
  throwPathError(path, errno);
}

std::string LocalFs::readTextFile(const std::string& path) {
  return readAll(path);
}

void LocalFs::writeTextFile(const std::string& path, std::string_view text) {
  writeWhole(path, text.data(), text.size(), O_TRUNC);
}

void LocalFs::mkdir(const std::string& path) {
  refuseNulPath(path);
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) throwPathError(path, ec.value());
}

bool LocalFs::supports(FsOp op) const {
  switch (op) {
    case FsOp::ProbeMedia:
    case FsOp::Trash:
    case FsOp::DownloadDir:
      return false;
    default:
      return true;
  }
}

Bytes LocalFs::readBytes(const std::string& path) {
  std::string text = readAll(path);
  return Bytes(text.begin(), text.end());
}

void LocalFs::writeBytes(const std::string& path, const Bytes& data) {
  writeWhole(path, reinterpret_cast<const char*>(data.data()), data.size(), O_TRUNC);
}

void LocalFs::appendBytes(const std::string& path, const Bytes& data) {
  writeWhole(path, reinterpret_cast<const char*>(data.data()), data.size(), O_APPEND);
}

FsStat LocalFs::stat(const std::string& path) {
  refuseNulPath(path);
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) throwPathError(path, errno);
  return FsStat{S_ISDIR(st.st_mode), static_cast<std::uint64_t>(st.st_size)};
}

std::vector<DirEntry> LocalFs::readDir(const std::string& path) {
  refuseNulPath(path);
  std::vector<DirEntry> out;
  std::error_code ec;
  fs::directory_iterator it(path, ec);
  if (ec) throwPathError(path, ec.value());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) throwPathError(path, ec.value());
    std::error_code kindError;
    // Follows symbolic links, as a file manager shows them.
    bool dir = it->is_directory(kindError);
    std::error_code linkError;
    const bool link = it->is_symlink(linkError);
    out.push_back({it->path().filename().string(), dir && !kindError, link && !linkError});
  }
  if (ec) throwPathError(path, ec.value());
  return out;
}

void LocalFs::remove(const std::string& path) {
  refuseNulPath(path);
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec) throwPathError(path, ec.value());
}

void LocalFs::removeFile(const std::string& path) {
  refuseNulPath(path);
  // unlink never follows a link and refuses a folder (EISDIR, or EPERM on some systems).
  if (::unlink(path.c_str()) == 0) return;
  const int err = errno;
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) throwPathError(path, EISDIR);
  throwPathError(path, err);
}

std::string LocalFs::realPath(const std::string& path) {
  refuseNulPath(path);
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) throwPathError(path, errno);
  std::string out(resolved);
  ::free(resolved);
  return out;
}

void LocalFs::copyFile(const std::string& from, const std::string& to) {
  refuseNulPath(from);
  refuseNulPath(to);
  std::error_code ec;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (ec) throwPathError(from, ec.value());
}

void LocalFs::copySymlink(const std::string& from, const std::string& to) {
  refuseNulPath(from);
  refuseNulPath(to);
  std::error_code ec;
  fs::copy_symlink(from, to, ec);
  if (ec) throwPathError(from, ec.value());
}

void LocalFs::rename(const std::string& from, const std::string& to) {
  refuseNulPath(from);
  refuseNulPath(to);
  if (::rename(from.c_str(), to.c_str()) != 0) throwPathError(from, errno);
}

void LocalFs::syncFile(const std::string& path) {
  UniqueFd fd(openOrThrow(path, O_RDONLY));
  if (::fsync(fd.get()) != 0) throwPathError(path, errno);
}

}  // namespace rk

// commit_file and remove_file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "lib/atomic_write.h"
#include "lib/system_error.h"
#include "lib/unique_fd.h"
#include "native/native.h"

namespace rk::native {

namespace {

[[noreturn]] void fail(int errnum) {
  throw NativeFailure(systemErrorText(errnum));
}

// Copies `from` into a new file `temp`; answers 0 or the errno of the first failure.
int copyInto(const std::string& from, const std::string& temp) {
  UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return errno;
  struct stat st;
  if (::fstat(in.get(), &st) != 0) return errno;
  UniqueFd out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777));
  if (out.get() < 0) return errno;
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = ::read(in.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out.get(), buffer + done, static_cast<std::size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      done += w;
    }
  }
  if (::fsync(out.get()) != 0) return errno;
  if (::close(out.release()) != 0) return errno;
  return 0;
}

}  // namespace

void commit_file(const std::string& from, const std::string& to) {
  refuseNulInPath(from);
  refuseNulInPath(to);
  const std::filesystem::path target(to);
  if (target.has_parent_path() && target.parent_path() != target.root_path()) {
    std::error_code ec;
    std::filesystem::create_directories(target.parent_path(), ec);
    if (ec) fail(ec.value());
  }
  if (::rename(from.c_str(), to.c_str()) == 0) return;
  // The rename failed (most often: another volume). Copy beside the target and move the copy into
  // place, so a copy that fails half-way never replaces a file already at `to`.
  const std::string temp = bytesTempPath(to, randomTempSuffix());
  if (int err = copyInto(from, temp)) {
    ::unlink(temp.c_str());
    fail(err);
  }
  if (::rename(temp.c_str(), to.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    fail(err);
  }
  // The file is in place; a source that cannot be removed stays behind as a second copy.
  ::unlink(from.c_str());
}

void remove_file(const std::string& path) {
  refuseNulInPath(path);
  if (::unlink(path.c_str()) == 0) return;
  const int err = errno;
  // Nothing there (or no folder to hold it) is what the caller wanted.
  if (err == ENOENT || err == ENOTDIR) return;
  fail(err);
}

}  // namespace rk::native

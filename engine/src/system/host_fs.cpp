/*
 * Hands media probes, trashing and cross-volume moves to the native library and turns its
 * NativeFailure into FsError, so callers handle one error type.
 */
#include "system/host_fs.h"

#include <cerrno>

#include "native/native.h"
#include "store/data_root.h"

namespace rk {

MediaProbe HostFs::probeMedia(const std::string& path, std::uint64_t headBytes) {
  refuseNulPath(path);
  std::function<void(const native::ProbeProgress&)> onProgress;
  if (progress_) {
    // Holds path by reference, so it must not be called after probeMedia returns.
    onProgress = [this, &path](const native::ProbeProgress& p) {
      progress_(path, p.read, p.total);
    };
  }
  try {
    return native::probe_media_file(path, headBytes, onProgress, stop_);
  } catch (const native::NativeFailure& e) {
    throw FsError(e.what());
  }
}

void HostFs::trash(const std::string& path) {
  refuseNulPath(path);
  try {
    native::trash_path(path);
  } catch (const native::NativeFailure& e) {
    throw FsError(e.what());
  }
}

void HostFs::rename(const std::string& from, const std::string& to) {
  try {
    LocalFs::rename(from, to);
  } catch (const FsError& e) {
    // EXDEV alone leads to the copy; any other error, such as a missing source, goes to the caller
    // unchanged.
    if (e.osError() != EXDEV) throw;
    // Another volume (an export destination on another disk): copy into place, then remove.
    try {
      native::commit_file(from, to);
    } catch (const native::NativeFailure& failure) {
      throw FsError(failure.what());
    }
  }
}

std::optional<std::string> HostFs::downloadDir() {
  return downloadsDir();
}

}  // namespace rk

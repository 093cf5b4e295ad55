/*
 * Writes a file by filling a randomly named sibling, flushing it where the file access can, and
 * renaming it over the target. Text and byte writes share the retry and clean-up helpers, and both
 * write the target directly when there is no rename or when it fails twice. Only the text write
 * asks a guard. The name test at the end of the naming helpers accepts the shapes those helpers
 * produce.
 */
#include "lib/atomic_write.h"

#include <chrono>
#include <thread>

#include "lib/base36.h"
#include "lib/local_fs.h"

namespace rk {

namespace {

// A rename refused once (a scanner holding the file, a transient error) is tried once more after
// a short pause before the target is overwritten in place.
constexpr auto kRenameRetryPause = std::chrono::milliseconds(25);

bool renameWithRetry(FsLike& fs, const std::string& from, const std::string& to) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      fs.rename(from, to);
      return true;
    } catch (const std::exception&) {
      if (attempt == 0) std::this_thread::sleep_for(kRenameRetryPause);
    }
  }
  return false;
}

// Clean-up is best effort: an exception here is swallowed, so it can't replace the error being
// rethrown or a result already decided.
void removeQuietly(FsLike& fs, const std::string& path) {
  if (!fs.supports(FsOp::Remove)) return;
  try {
    fs.remove(path);
  } catch (const std::exception&) {
  }
}

void syncIfPossible(FsLike& fs, const std::string& path) {
  if (fs.supports(FsOp::SyncFile)) fs.syncFile(path);
}

}  // namespace

std::string randomTempSuffix() {
  return randomBase36(6);
}

std::string textTempPath(const std::string& path, const std::string& suffix) {
  const auto slash = path.find_last_of('/');
  const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const auto dot = path.find_last_of('.');
  // A dot before the last slash belongs to a folder. In /a.b/README the dot is at 2 and the name
  // starts at 5, so the suffix goes at the end.
  if (dot == std::string::npos || dot < nameStart) return path + ".tmp-" + suffix;
  return path.substr(0, dot) + ".tmp-" + suffix + path.substr(dot);
}

std::string bytesTempPath(const std::string& path, const std::string& suffix) {
  return path + ".tmp-" + suffix;
}

bool isTempSiblingName(std::string_view name) {
  // ".tmp-" and six of 0-9a-z, then the end of the name (a byte write, or a text write of a name
  // without extension) or one extension.
  for (auto at = name.find(".tmp-"); at != std::string_view::npos;
       at = name.find(".tmp-", at + 1)) {
    const std::string_view suffix = name.substr(at + 5);
    // Fewer than six characters remain, and a later match would leave fewer still, so the search
    // can end here.
    if (suffix.size() < 6) return false;
    bool letters = true;
    for (char c : suffix.substr(0, 6)) {
      letters = letters && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'));
    }
    const std::string_view rest = suffix.substr(6);
    // For a.tmp-k3x9q1.json the rest is ".json", one extension, and it matches. With ".tar.gz" the
    // second dot rules this match out and the search moves on to the next ".tmp-".
    if (letters &&
        (rest.empty() || (rest[0] == '.' && rest.find('.', 1) == std::string_view::npos)))
      return true;
  }
  return false;
}

bool atomicWriteText(FsLike& fs, const std::string& path, std::string_view text,
                     const WriteGuard& guard) {
  if (!fs.supports(FsOp::Rename)) {
    if (guard && !guard()) return false;
    fs.writeTextFile(path, text);
    return true;
  }
  const std::string temp = textTempPath(path, randomTempSuffix());
  try {
    fs.writeTextFile(temp, text);
    syncIfPossible(fs, temp);
  } catch (...) {
    removeQuietly(fs, temp);
    throw;
  }
  if (guard && !guard()) {
    removeQuietly(fs, temp);
    return false;
  }
  if (renameWithRetry(fs, temp, path)) return true;
  // Time has passed since the first check, including the pause between the two renames, and the
  // next write touches the target itself.
  if (guard && !guard()) {
    removeQuietly(fs, temp);
    return false;
  }
  fs.writeTextFile(path, text);
  // The temporary file goes only after the overwrite has returned, so a crash halfway through it
  // still leaves the full new text beside the target.
  removeQuietly(fs, temp);
  return true;
}

void atomicWriteBytes(FsLike& fs, const std::string& path, const Bytes& data) {
  if (!fs.supports(FsOp::WriteBytes))
    throw FsError("this filesystem does not support binary writes");
  if (!fs.supports(FsOp::Rename)) {
    fs.writeBytes(path, data);
    return;
  }
  const std::string temp = bytesTempPath(path, randomTempSuffix());
  try {
    fs.writeBytes(temp, data);
    syncIfPossible(fs, temp);
  } catch (...) {
    removeQuietly(fs, temp);
    throw;
  }
  if (renameWithRetry(fs, temp, path)) return;
  fs.writeBytes(path, data);
  removeQuietly(fs, temp);
}

void writeFileAtomically(const std::filesystem::path& path, std::string_view data) {
  LocalFs fs;
  const std::string target = path.lexically_normal().generic_string();
  if (path.has_parent_path()) fs.mkdir(path.parent_path().generic_string());
  atomicWriteText(fs, target, data);
}

}  // namespace rk

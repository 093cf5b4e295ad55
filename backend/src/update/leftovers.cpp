/*
 * Finds and deletes the hidden sibling folders of an installed tree, using a non-blocking flock to
 * tell abandoned ones from those in use. removeUpdateLeftovers lists the matches first, then takes
 * each lock through holdFolder and deletes while holding it.
 */
#include "update/leftovers.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <thread>
#include <vector>

namespace rk::update {
namespace fs = std::filesystem;

// A trailing slash leaves an empty file name, so the parent is used: "/opt/app/" and "/opt/app"
// both give ".app.update-".
std::string leftoverPrefix(const fs::path& tree) {
  const fs::path folder = tree.lexically_normal();
  const fs::path base = folder.filename().empty() ? folder.parent_path() : folder;
  return "." + base.filename().string() + ".update-";
}

UniqueFd holdFolder(const fs::path& folder) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return fd;
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    // Closing the descriptor may change errno, which removeUpdateLeftovers reads to tell a held
    // folder from other failures.
    const int code = errno;
    fd.reset();
    errno = code;
    break;
  }
  return fd;
}

int removeUpdateLeftovers(const fs::path& tree, std::chrono::milliseconds wait) {
  const fs::path folder = tree.lexically_normal();
  const fs::path base = folder.filename().empty() ? folder.parent_path() : folder;
  const std::string prefix = leftoverPrefix(base);
  std::vector<fs::path> found;
  std::error_code ec;
  for (fs::directory_iterator it(base.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code typeEc;
    // symlink_status doesn't follow links, so a link to a folder is passed over.
    if (name.size() > prefix.size() && name.rfind(prefix, 0) == 0 &&
        fs::is_directory(it->symlink_status(typeEc))) {
      found.push_back(it->path());
    }
  }
  int removed = 0;
  // One deadline covers all folders together. With a wait of 0 each still gets one attempt.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (const auto& path : found) {
    for (;;) {
      UniqueFd held = holdFolder(path);
      if (held.valid()) {
        std::error_code removeEc;
        if (fs::remove_all(path, removeEc) > 0 && !removeEc) ++removed;
        break;
      }
      if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  return removed;
}

}  // namespace rk::update

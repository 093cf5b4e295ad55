#include "lib/commands/data_folder.h"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "brand/brand.h"
#include "lib/commands/host_log.h"
#include "lib/system_error.h"
#include "lib/user_folders.h"

namespace rk::host::commands {

namespace fs = std::filesystem;

// The move must land exactly where the editor reads its data.
static_assert(std::string_view(DATA_FOLDER) == IDENTITY.dataFolder);
static_assert(LEGACY_DATA_FOLDERS.size() == IDENTITY.legacyDataFolders.size());
static_assert(std::string_view(LEGACY_DATA_FOLDERS[0]) == IDENTITY.legacyDataFolders[0]);

std::optional<fs::path> defaultDataHome() {
  // The same resolver as the data root's, so the move lands exactly where the editor looks.
  fs::path data = userFolders().data;
  if (data.empty()) return std::nullopt;
  return data;
}

void migrate_data_folder(const std::optional<fs::path>& base) {
  if (!base) return;
  const fs::path target = *base / DATA_FOLDER;

  // A legacy folder counts when it is a directory (a link to one included).
  std::vector<const char*> present;
  for (const char* name : LEGACY_DATA_FOLDERS) {
    std::error_code ec;
    if (fs::is_directory(*base / name, ec)) present.push_back(name);
  }

  // Any entry of the target's name (a file, or a dangling link) blocks the move.
  std::error_code ec;
  if (fs::exists(fs::symlink_status(target, ec))) {
    for (const char* name : present) {
      log::warn(log::TARGET, "project data exists under both {0} and {1}; leaving {0} untouched",
                {name, DATA_FOLDER});
    }
    return;
  }
  if (present.empty()) return;

  const char* name = present.front();
  const fs::path legacy = *base / name;
  const int code = renameWithoutReplacing(legacy, target);
  if (code == 0) {
    log::info(log::TARGET, "moved project data from {} to {}", {name, DATA_FOLDER});
    return;
  }
  log::error(log::TARGET, "could not move project data from {} to {}: {}",
             {name, DATA_FOLDER, systemErrorText(code)});
}

int renameWithoutReplacing(const fs::path& from, const fs::path& to, bool tryNoReplace) {
  // No-replace rename: an entry that took the target's name since the caller's check stays
  // intact.
  if (tryNoReplace &&
      ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return 0;
  }
  if (tryNoReplace && errno != EINVAL && errno != ENOSYS) return errno;
  // The file system has no such rename: check the target once more, right before a plain one.
  std::error_code ec;
  if (fs::exists(fs::symlink_status(to, ec))) return EEXIST;
  if (ec && ec.value() != ENOENT) return ec.value();
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

}  // namespace rk::host::commands

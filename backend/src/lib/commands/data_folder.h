// The one-time move of the data folder from an earlier release's name to the current one, under
// the user's data home. The page keeps its data in the same place and repairs recorded paths
// itself after a move.
#pragma once
#include <array>
#include <filesystem>
#include <optional>

namespace rk::host::commands {

inline constexpr const char* DATA_FOLDER = "ReelKite";
// Earlier names of the data folder, in the order they are tried.
inline constexpr std::array<const char*, 1> LEGACY_DATA_FOLDERS = {"Tavro"};

// The user's data home from the program's one resolver (userFolders()): $XDG_DATA_HOME when it is
// an absolute path, else <home>/.local/share; nothing without a home.
std::optional<std::filesystem::path> defaultDataHome();

// When no entry named DATA_FOLDER exists under `base`, renames the first legacy folder present
// into place in one step (never a copy, never over an entry that appeared meanwhile). Logs what
// it did through the host's log facade; never fails.
void migrate_data_folder(const std::optional<std::filesystem::path>& base);

// Renames `from` to `to` unless `to` exists: in one step where the file system can refuse an
// existing target itself, else after checking it (the check and the rename are then two steps).
// `tryNoReplace` false takes the second road at once, as on a file system without the first.
// Answers 0, or the system's error number (EEXIST for an existing target).
int renameWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to,
                           bool tryNoReplace = true);

}  // namespace rk::host::commands

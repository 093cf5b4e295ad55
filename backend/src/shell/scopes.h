// Folder scopes: which paths the page may reach. Patterns come from the packaged configuration:
// "$DATA/ReelKite" is that folder itself, "$HOME/**" everything beneath the home folder.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace rk::host {

// The folders a scope pattern may name; empty when unknown.
struct UserFolders {
  std::filesystem::path home;      // $HOME
  std::filesystem::path data;      // $XDG_DATA_HOME or ~/.local/share
  std::filesystem::path cache;     // $XDG_CACHE_HOME or ~/.cache
  std::filesystem::path download;  // XDG_DOWNLOAD_DIR of user-dirs.dirs, or ~/Downloads

  // From the program's one resolver of the user's folders (userFolders()).
  static UserFolders fromEnvironment();
};

struct Scope {
  std::filesystem::path base;  // absolute, symbolic links resolved as far as it exists
  bool self = false;           // the folder itself
  bool beneath = false;        // everything below it
};

// Expands $HOME, $DATA, $CACHE and $DOWNLOAD; a pattern naming another variable is a packaging
// fault and throws. A pattern whose folder is unknown, or that would resolve to the root of the
// file system, grants nothing and is left out.
std::vector<Scope> resolveScopes(const std::vector<std::string>& patterns,
                                 const UserFolders& folders);

// The path as the scope check sees it: absolute, normalised, with every existing symbolic link
// resolved, so neither ".." nor a link can lead out of a scope.
std::filesystem::path resolveForScope(const std::filesystem::path& path);

// True when an already resolved path lies in one of the scopes.
bool inScopes(const std::filesystem::path& resolved, const std::vector<Scope>& scopes);

}  // namespace rk::host

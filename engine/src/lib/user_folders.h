// The user's folders, resolved one way for the whole program: the data root, the asset scopes,
// the data-folder move and the secret store's file all start from here, so they can never
// disagree about where the user's data lives.
#pragma once
#include <filesystem>

namespace rk {

struct UserFolderPaths {
  // $HOME when it is an absolute path, else the password database's entry for this user when
  // that is absolute; empty when neither gives one (never the current folder).
  std::filesystem::path home;
  // $XDG_DATA_HOME when absolute, else <home>/.local/share; empty without a home.
  std::filesystem::path data;
  // $XDG_CONFIG_HOME when absolute, else <home>/.config; empty without a home.
  std::filesystem::path config;
  // $XDG_CACHE_HOME when absolute, else <home>/.cache; empty without a home.
  std::filesystem::path cache;
  // XDG_DOWNLOAD_DIR of <config>/user-dirs.dirs ("$HOME/..." or absolute), else <home>/Downloads;
  // empty without a home. Not checked for existence.
  std::filesystem::path downloads;
};

// Reads the environment (and, without a usable $HOME, the password database) now. Every path is
// lexically normalised, without a trailing slash.
UserFolderPaths userFolders();

}  // namespace rk

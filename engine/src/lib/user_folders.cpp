/*
 * Works out the user's home, data, config, cache and downloads folders from the environment. An
 * empty path means that a source gave no usable answer, and the next one is tried: the password
 * database for home, a fixed place under home for the others. Home is settled first because the
 * rest fall back on it, and config before downloads, whose setting is read from a file there.
 */
#include "lib/user_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace rk {

namespace fs = std::filesystem;

namespace {

// Only absolute values count: the base-directory rules ignore relative ones, and a relative home
// would make the data folder depend on where the program was started.
fs::path absoluteOrEmpty(const char* value) {
  if (!value || *value != '/') return {};
  fs::path path = fs::path(value).lexically_normal();
  // "/home/me/" normalises to "/home/me/" with an empty last element; drop it.
  if (path.has_relative_path() && path.filename().empty()) path = path.parent_path();
  return path;
}

fs::path passwordDatabaseHome() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // ERANGE means the buffer was too small: it doubles, 16384 to 32768 and on, until it holds 1
  // MiB.
  while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
         buffer.size() < (1u << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  // pw_dir points into buffer, so the path is built before the buffer goes.
  return found ? absoluteOrEmpty(found->pw_dir) : fs::path();
}

// An empty base stays empty: joined to ".cache" it would give a relative path.
fs::path under(const fs::path& base, std::string_view rest) {
  return base.empty() ? fs::path() : (base / rest).lexically_normal();
}

// XDG_DOWNLOAD_DIR="$HOME/Downloads" from user-dirs.dirs, as xdg-user-dir would answer it.
fs::path configuredDownloads(const fs::path& config, const fs::path& home) {
  if (config.empty()) return {};
  std::ifstream in(config / "user-dirs.dirs");
  std::string line;
  constexpr std::string_view key = "XDG_DOWNLOAD_DIR=";
  while (std::getline(in, line)) {
    // The first line with the key decides, even when its value is unusable.
    if (!line.starts_with(key)) continue;
    std::string value = line.substr(key.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    if (value.starts_with("$HOME")) {
      if (home.empty()) return {};
      // "$HOME/Films" leaves "/Films"; joined with its leading slash, that would replace home
      // instead of extending it.
      return (home / fs::path(value.substr(5)).relative_path()).lexically_normal();
    }
    return absoluteOrEmpty(value.c_str());
  }
  return {};
}

}  // namespace

UserFolderPaths userFolders() {
  UserFolderPaths out;
  out.home = absoluteOrEmpty(std::getenv("HOME"));
  if (out.home.empty()) out.home = passwordDatabaseHome();
  out.data = absoluteOrEmpty(std::getenv("XDG_DATA_HOME"));
  if (out.data.empty()) out.data = under(out.home, ".local/share");
  out.config = absoluteOrEmpty(std::getenv("XDG_CONFIG_HOME"));
  if (out.config.empty()) out.config = under(out.home, ".config");
  out.cache = absoluteOrEmpty(std::getenv("XDG_CACHE_HOME"));
  if (out.cache.empty()) out.cache = under(out.home, ".cache");
  out.downloads = configuredDownloads(out.config, out.home);
  if (out.downloads.empty()) out.downloads = under(out.home, "Downloads");
  return out;
}

}  // namespace rk

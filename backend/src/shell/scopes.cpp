#include "shell/scopes.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string_view>

namespace rk::host {

namespace fs = std::filesystem;

namespace {

fs::path envPath(const char* name) {
  const char* value = std::getenv(name);
  // The base-directory rules ignore relative values.
  if (value && *value == '/') return fs::path(value);
  return {};
}

// XDG_DOWNLOAD_DIR="$HOME/Downloads" from user-dirs.dirs, as xdg-user-dir would answer it.
fs::path downloadFromUserDirs(const fs::path& configHome, const fs::path& home) {
  std::ifstream in(configHome / "user-dirs.dirs");
  std::string line;
  constexpr std::string_view key = "XDG_DOWNLOAD_DIR=";
  while (std::getline(in, line)) {
    if (!line.starts_with(key)) continue;
    std::string value = line.substr(key.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    if (value.starts_with("$HOME")) return home / fs::path(value.substr(5)).relative_path();
    if (value.starts_with("/")) return fs::path(value);
  }
  return {};
}

}  // namespace

UserFolders UserFolders::fromEnvironment() {
  UserFolders folders;
  folders.home = envPath("HOME");
  if (folders.home.empty()) folders.home = "/";
  folders.data = envPath("XDG_DATA_HOME");
  if (folders.data.empty()) folders.data = folders.home / ".local/share";
  folders.cache = envPath("XDG_CACHE_HOME");
  if (folders.cache.empty()) folders.cache = folders.home / ".cache";
  fs::path configHome = envPath("XDG_CONFIG_HOME");
  if (configHome.empty()) configHome = folders.home / ".config";
  folders.download = downloadFromUserDirs(configHome, folders.home);
  if (folders.download.empty()) folders.download = folders.home / "Downloads";
  return folders;
}

fs::path resolveForScope(const fs::path& path) {
  std::error_code error;
  fs::path resolved = fs::weakly_canonical(path, error);
  if (error) resolved = path.lexically_normal();
  return resolved;
}

std::vector<Scope> resolveScopes(const std::vector<std::string>& patterns,
                                 const UserFolders& folders) {
  std::vector<Scope> scopes;
  for (const auto& pattern : patterns) {
    std::string text = pattern;
    Scope scope;
    if (text.ends_with("/**")) {
      scope.beneath = true;
      text.resize(text.size() - 3);
    } else {
      scope.self = true;
    }
    const auto slash = text.find('/');
    const std::string variable = text.substr(0, slash);
    const std::string rest = slash == std::string::npos ? "" : text.substr(slash + 1);
    fs::path base;
    if (variable == "$HOME") {
      base = folders.home;
    } else if (variable == "$DATA") {
      base = folders.data;
    } else if (variable == "$CACHE") {
      base = folders.cache;
    } else if (variable == "$DOWNLOAD") {
      base = folders.download;
    } else {
      throw std::invalid_argument("unknown folder in scope " + pattern);
    }
    if (!rest.empty()) base /= rest;
    scope.base = resolveForScope(base);
    scopes.push_back(std::move(scope));
  }
  return scopes;
}

bool inScopes(const fs::path& resolved, const std::vector<Scope>& scopes) {
  for (const auto& scope : scopes) {
    if (scope.self && resolved == scope.base) return true;
    if (scope.beneath) {
      const auto relative = resolved.lexically_relative(scope.base);
      if (!relative.empty() && relative != "." && *relative.begin() != "..") return true;
    }
  }
  return false;
}

}  // namespace rk::host

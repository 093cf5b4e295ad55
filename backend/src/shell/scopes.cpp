/*
 * Turns scope patterns into absolute base folders and tests paths against them. resolveScopes()
 * expands the leading variable and sends each base through resolveForScope(). inScopes() then
 * compares component by component without touching the disk, so the path it is given must have
 * gone through the same function first.
 */
#include "shell/scopes.h"

#include <stdexcept>

#include "lib/user_folders.h"

namespace rk::host {

namespace fs = std::filesystem;

namespace {}  // namespace

UserFolders UserFolders::fromEnvironment() {
  // The one resolver the data root and the data-folder move use too.
  const auto folders = userFolders();
  return UserFolders{folders.home, folders.data, folders.cache, folders.downloads};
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
    // A folder that could not be resolved grants nothing; above all it never stands for the root,
    // which would open the whole disk to the page.
    if (base.empty() || !base.is_absolute()) continue;
    if (!rest.empty()) base /= rest;
    scope.base = resolveForScope(base);
    // Checked again after resolving, since the rest of a pattern or a link can still climb to the
    // root: "$HOME/../.." with home /home/u ends at "/".
    if (scope.base.empty() || scope.base == scope.base.root_path()) continue;
    scopes.push_back(std::move(scope));
  }
  return scopes;
}

bool inScopes(const fs::path& resolved, const std::vector<Scope>& scopes) {
  for (const auto& scope : scopes) {
    if (scope.self && resolved == scope.base) return true;
    if (scope.beneath) {
      // With base /a/b, the path /a/b/c gives "c" and is inside; /a/bc gives "../bc" and is
      // outside, though a plain text prefix would match it.
      const auto relative = resolved.lexically_relative(scope.base);
      if (!relative.empty() && relative != "." && *relative.begin() != "..") return true;
    }
  }
  return false;
}

}  // namespace rk::host

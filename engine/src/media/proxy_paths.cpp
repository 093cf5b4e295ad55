/*
 * Turns a source path and its project folder into the relative cache names of that source's proxy,
 * image proxy, poster and marker. Each name starts from the same hash of the canonical path, so
 * the spelling rules in canonicalSource decide which sources share cache entries. The code works
 * on the path text alone and does not ask whether the file exists.
 */
#include "media/proxy_paths.h"

#include <cctype>
#include <filesystem>
#include <string_view>

#include "lib/text.h"
#include "media/probe.h"

namespace rk::media {

namespace {

std::string slashesAndTrim(const std::string& text) {
  std::string s = text;
  for (auto& c : s)
    if (c == '\\') c = '/';
  return std::string(trimAsciiSpace(s));
}

bool startsWithLibrary(std::string_view s) {
  constexpr std::string_view kLibrary = "library/";
  if (s.size() < kLibrary.size()) return false;
  for (std::size_t i = 0; i < kLibrary.size(); ++i) {
    // The cast matters: tolower is undefined for negative values, which the bytes of a non-ASCII
    // path can be where char is signed.
    if (std::tolower(static_cast<unsigned char>(s[i])) != kLibrary[i]) return false;
  }
  return true;
}

}  // namespace

std::string canonicalSource(const std::string& source, const std::string& projectDir) {
  const std::string s = slashesAndTrim(source);
  if (startsWithLibrary(s)) return s;
  std::string folder = slashesAndTrim(projectDir);
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  // Without a project folder no absolute path can be recognised as the project's own, so the
  // cleaned text is the key.
  if (folder.empty()) return s;
  // The project folder spelled with repeated or "." segments is the same folder.
  const std::string normal = std::filesystem::path(s).lexically_normal().generic_string();
  const std::string own = std::filesystem::path(folder).lexically_normal().generic_string();
  // The closing slash keeps "/p/x" from matching "/p/x2/library/a.mp4". With folder "/p/x/", the
  // source "/p/./x/library/a.mp4" becomes "library/a.mp4".
  const std::string prefix = own == "/" ? own : own + "/";
  if (normal.size() > prefix.size() && normal.compare(0, prefix.size(), prefix) == 0 &&
      startsWithLibrary(std::string_view(normal).substr(prefix.size()))) {
    return normal.substr(prefix.size());
  }
  return s;
}

std::string proxyKey(const std::string& source, const std::string& projectDir) {
  return shortHash(canonicalSource(source, projectDir));
}

std::string proxyName(const std::string& source, const std::string& projectDir) {
  return proxyKey(source, projectDir) + ".r" + std::to_string(PROXY_REV) + ".mp4";
}
std::string proxyRel(const std::string& source, const std::string& projectDir) {
  return "internals/cache/proxies/" + proxyName(source, projectDir);
}
std::string imageProxyName(const std::string& source, const std::string& projectDir) {
  return proxyKey(source, projectDir) + ".r" + std::to_string(IMAGE_PROXY_REV) + ".png";
}
std::string imageProxyRel(const std::string& source, const std::string& projectDir) {
  return "internals/cache/proxies/" + imageProxyName(source, projectDir);
}
std::string posterName(const std::string& source, const std::string& projectDir) {
  return proxyKey(source, projectDir) + ".r" + std::to_string(POSTER_REV) + ".jpg";
}
std::string posterRel(const std::string& source, const std::string& projectDir) {
  return "internals/cache/posters/" + posterName(source, projectDir);
}
// Unlike the other names this one carries no revision, so raising PROXY_REV does not rename
// existing markers.
std::string webOkRel(const std::string& source, const std::string& projectDir) {
  return "internals/cache/proxies/" + proxyKey(source, projectDir) + ".webok";
}

}  // namespace rk::media

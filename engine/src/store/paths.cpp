/*
 * Works on path text alone and never asks the disk, so links and letter case are left as they are.
 * The helpers that split, join or search a path fold it through normalizeSlashes first, while
 * isAbsolutePath tests the raw text for both slash styles. Other files compare folders as plain
 * strings, which holds only when both sides went through folderKey.
 */
#include "store/paths.h"

#include <cctype>

namespace rk {

std::string normalizeSlashes(std::string_view path, bool stripTrailing) {
  std::string out(path);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  if (stripTrailing) {
    while (out.size() > 1 && out.back() == '/') out.pop_back();
  }
  return out;
}

std::string folderKey(std::string_view folder) {
  return normalizeSlashes(folder, true);
}

bool isAbsolutePath(std::string_view path) {
  // Three characters are needed: "C:/" is absolute, but "C:" and "C:a.mp4" are not.
  if (path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
      (path[2] == '/' || path[2] == '\\')) {
    return true;
  }
  if (!path.empty() && path[0] == '/') return true;
  return path.size() >= 2 && path[0] == '\\' && path[1] == '\\';
}

std::string joinPath(std::initializer_list<std::string_view> parts) {
  std::string out;
  bool first = true;
  for (std::string_view part : parts) {
    std::string p = normalizeSlashes(part);
    std::size_t b = 0, e = p.size();
    if (!first) {
      while (b < e && p[b] == '/') ++b;
    }
    while (e > b && p[e - 1] == '/' && !(first && e == 1)) --e;
    // An empty first part still uses up the first place, so {"", "/a"} gives "a", not "/a".
    const bool wasFirst = first;
    first = false;
    if (e == b) continue;
    std::string_view piece(p.data() + b, e - b);
    if (wasFirst || out.empty()) {
      out.append(piece);
    } else {
      if (out.back() != '/') out.push_back('/');
      out.append(piece);
    }
  }
  return out;
}

std::string baseName(std::string_view path) {
  std::string p = normalizeSlashes(path);
  auto slash = p.find_last_of('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string parentPath(std::string_view path) {
  std::string p = normalizeSlashes(path, true);
  auto slash = p.find_last_of('/');
  if (slash == std::string::npos) return {};
  // Cutting at 0 would give "", the answer for no folder, so "/a" gives "/".
  if (slash == 0) return "/";
  return p.substr(0, slash);
}

bool hasParentSegment(std::string_view path) {
  std::string p = normalizeSlashes(path);
  std::size_t start = 0;
  while (start <= p.size()) {
    auto end = p.find('/', start);
    if (end == std::string::npos) end = p.size();
    // Whole segments are compared, so "a/.." matches and "a..b" does not.
    if (p.compare(start, end - start, "..") == 0) return true;
    start = end + 1;
  }
  return false;
}

bool isUnsafeAgentRef(std::string_view ref) {
  return isAbsolutePath(ref) || hasParentSegment(ref);
}

std::string trim(std::string_view text) {
  std::size_t b = 0, e = text.size();
  while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
  return std::string(text.substr(b, e - b));
}

}  // namespace rk

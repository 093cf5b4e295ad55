// Path helpers used across the editor. Paths use forward slashes; back slashes are turned into
// forward slashes before any comparison.
#pragma once
#include <initializer_list>
#include <string>
#include <string_view>

namespace rk {

// Back slashes become forward slashes; with stripTrailing, trailing slashes go (a lone "/" stays).
std::string normalizeSlashes(std::string_view path, bool stripTrailing = false);
// The key of a folder in process-wide tables: forward slashes, no trailing slash.
std::string folderKey(std::string_view folder);

// A drive path (`C:\` or `C:/`), a path starting with `/`, or a UNC path (two back slashes).
bool isAbsolutePath(std::string_view path);

// The first part without trailing slashes, every later part without leading and trailing
// slashes, empty parts dropped, joined with one "/":
//   joinPath({"/p/", "/library/", "a.mp4"}) == "/p/library/a.mp4"
std::string joinPath(std::initializer_list<std::string_view> parts);

// The last "/"-separated segment.
std::string baseName(std::string_view path);
// The folder part of a path ("" when there is none).
std::string parentPath(std::string_view path);

// True when a reference typed by an AI model is absolute or holds a ".." segment.
bool isUnsafeAgentRef(std::string_view ref);
// True when the path holds a ".." segment.
bool hasParentSegment(std::string_view path);

std::string trim(std::string_view text);

}  // namespace rk

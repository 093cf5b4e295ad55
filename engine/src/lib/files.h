// The project file tree: what the library view shows of a project folder. Only `library/` is
// shown; hidden entries and the catalog file never are; linked media (files outside the project)
// join the view under their media id.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "lib/fs_like.h"

namespace rk {

struct FileNode {
  enum class Type { Dir, File };
  std::string name;
  // Relative to the project folder with forward slashes, or a media id for a linked item.
  std::string path;
  Type type = Type::File;
  std::vector<FileNode> children;  // folders only
  bool offline = false;            // linked media whose file is missing
};

inline constexpr int kMaxWalkDepth = 8;
inline constexpr std::size_t kMaxWalkNodes = 4000;

// Walks the folder depth first: folders before files, then by lower-case name; skips names that
// start with ".", anything named "library.json" and, at the top level, everything but `library`;
// stops at depth 8 and after 4,000 nodes in the whole walk. A folder that cannot be listed yields
// nothing. Needs readDir.
std::vector<FileNode> walkProjectDir(FsLike& fs, const std::string& root);

// A catalog item linked in place (outside the project folder).
struct LinkedFile {
  std::string id;
  std::string filename;  // may be empty
  std::string path;      // absolute path of the user's file
};

// The library view: the children of `library/` (paths beginning with "library/"), plus one file
// node per linked item named by its filename, else its path's last segment, else its id, with the
// id as path, offline when its file is gone. The merged list is sorted again.
std::vector<FileNode> listProjectFiles(FsLike& fs, const std::string& projectDir,
                                       const std::vector<LinkedFile>& linked);

}  // namespace rk

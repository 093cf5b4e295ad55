/*
 * Builds the file tree of a project: a capped, depth-first walk from the project root, reduced to
 * the contents of library, with linked files added as extra nodes. One walk object carries the
 * node count through the whole recursion, so the cap holds for the tree and not for each folder.
 * The same ordering serves every folder listing and the merged view.
 */
#include "lib/files.h"

#include <algorithm>
#include <cctype>

namespace rk {

namespace {

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// The sort is stable, so names that differ only in case, such as A.mp4 and a.mp4, keep the order
// they came in.
template <class T, class IsDir, class Name>
void sortFoldersFirst(std::vector<T>& items, IsDir isDir, Name name) {
  std::stable_sort(items.begin(), items.end(), [&](const T& a, const T& b) {
    if (isDir(a) != isDir(b)) return isDir(a);
    return lower(name(a)) < lower(name(b));
  });
}

struct Walk {
  FsLike& fs;
  std::size_t count = 0;

  std::vector<FileNode> children(const std::string& dir, const std::string& rel, int depth) {
    std::vector<FileNode> out;
    // The root is depth 0. A folder listed at depth 8 still shows its entries, but a subfolder
    // among them asks for depth 9 and becomes a node without children.
    if (depth > kMaxWalkDepth) return out;
    std::vector<DirEntry> entries;
    try {
      entries = fs.readDir(dir);
    } catch (const std::exception&) {
      return out;
    }
    // Sorting comes before counting, so the order shown also decides which entries are kept when
    // the cap is reached.
    sortFoldersFirst(
        entries, [](const DirEntry& e) { return e.isDirectory; },
        [](const DirEntry& e) { return e.name; });
    for (const auto& entry : entries) {
      if (entry.name.empty() || entry.name[0] == '.' || entry.name == "library.json") continue;
      if (depth == 0 && entry.name != "library") continue;
      if (count >= kMaxWalkNodes) break;
      // A node is counted before its children, so a large early folder can use up the count and
      // its later siblings are then left out.
      ++count;
      FileNode node;
      node.name = entry.name;
      node.path = rel.empty() ? entry.name : rel + "/" + entry.name;
      node.type = entry.isDirectory ? FileNode::Type::Dir : FileNode::Type::File;
      if (entry.isDirectory) node.children = children(dir + "/" + entry.name, node.path, depth + 1);
      out.push_back(std::move(node));
    }
    return out;
  }
};

std::string lastSegment(const std::string& path) {
  std::string p = path;
  std::replace(p.begin(), p.end(), '\\', '/');
  while (!p.empty() && p.back() == '/') p.pop_back();
  auto slash = p.find_last_of('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

}  // namespace

std::vector<FileNode> walkProjectDir(FsLike& fs, const std::string& root) {
  if (!fs.supports(FsOp::ReadDir)) return {};
  Walk walk{fs};
  // A root of "/" keeps its one slash; other paths lose trailing slashes so that joined paths
  // don't get doubled ones.
  std::string base = root;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return walk.children(base, "", 0);
}

std::vector<FileNode> listProjectFiles(FsLike& fs, const std::string& projectDir,
                                       const std::vector<LinkedFile>& linked) {
  std::vector<FileNode> view;
  for (auto& node : walkProjectDir(fs, projectDir)) {
    // A plain file named library also passes the walk's top-level filter, so the type is checked
    // as well as the name.
    if (node.name == "library" && node.type == FileNode::Type::Dir) view = std::move(node.children);
  }
  // With nothing linked, the list is already in order from the walk.
  if (linked.empty()) return view;
  for (const auto& item : linked) {
    FileNode node;
    node.name = !item.filename.empty()            ? item.filename
                : !lastSegment(item.path).empty() ? lastSegment(item.path)
                                                  : item.id;
    node.path = item.id;
    node.type = FileNode::Type::File;
    try {
      node.offline = item.path.empty() || !fs.exists(item.path);
    } catch (const std::exception&) {
      // A path that can't be checked counts as missing, so one failing item doesn't stop the whole
      // listing.
      node.offline = true;
    }
    view.push_back(std::move(node));
  }
  sortFoldersFirst(
      view, [](const FileNode& n) { return n.type == FileNode::Type::Dir; },
      [](const FileNode& n) { return n.name; });
  return view;
}

}  // namespace rk

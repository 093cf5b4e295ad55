#include "store/session.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <set>

#include "store/paths.h"

namespace rk {

namespace {
std::mutex gMu;
std::map<std::string, std::uint64_t> gSessions;
std::set<std::string> gDead;
std::map<std::string, std::string> gMovedTo;
std::map<std::string, std::uint64_t> gIncarnations;
std::map<std::string, std::set<std::uint64_t>> gUnreadable;

// One key per folder however a caller spells it: "." and ".." segments are taken out as every
// lookup of a project's folder does, so a mark set through one spelling is met through another
// (a project made at "Films/a/../b" where one was deleted from "Films/b" is revived).
std::string markKey(const std::string& folder) {
  return folderKey(
      std::filesystem::path(normalizeSlashes(folder)).lexically_normal().generic_string());
}
}  // namespace

std::uint64_t currentProjectSession(const std::string& folder) {
  std::lock_guard lock(gMu);
  auto it = gSessions.find(markKey(folder));
  return it == gSessions.end() ? 0 : it->second;
}

std::uint64_t endProjectSession(const std::string& folder) {
  std::lock_guard lock(gMu);
  return ++gSessions[markKey(folder)];
}

void markProjectDirDead(const std::string& folder) {
  std::lock_guard lock(gMu);
  const std::string key = markKey(folder);
  gDead.insert(key);
  ++gIncarnations[key];
}

void reviveProjectDir(const std::string& folder) {
  std::lock_guard lock(gMu);
  const std::string key = markKey(folder);
  gDead.erase(key);
  gMovedTo.erase(key);
}

void markProjectDirMoved(const std::string& from, const std::string& to) {
  std::lock_guard lock(gMu);
  const std::string key = markKey(from);
  const std::string target = markKey(to);
  if (key == target) return;
  gMovedTo[key] = target;
  ++gSessions[key];
  ++gIncarnations[key];
}

bool isProjectDirLeft(const std::string& folder) {
  std::lock_guard lock(gMu);
  return gMovedTo.count(markKey(folder)) > 0;
}

std::string followProjectDir(const std::string& folder) {
  std::lock_guard lock(gMu);
  std::string key = markKey(folder);
  // A folder is revived before a project is saved into it, which clears its own move, so the
  // chain has no cycle; the bound only guards against one.
  for (std::size_t hops = 0; hops <= gMovedTo.size(); ++hops) {
    auto it = gMovedTo.find(key);
    if (it == gMovedTo.end()) break;
    key = it->second;
  }
  return key;
}

std::uint64_t projectDirIncarnation(const std::string& folder) {
  std::lock_guard lock(gMu);
  auto it = gIncarnations.find(markKey(folder));
  return it == gIncarnations.end() ? 0 : it->second;
}

bool isProjectDirDead(const std::string& folder) {
  std::lock_guard lock(gMu);
  return gDead.count(markKey(folder)) > 0;
}

void noteUnreadableProjectFile(const std::string& folder, std::uint64_t session) {
  std::lock_guard lock(gMu);
  gUnreadable[markKey(folder)].insert(session);
}

bool hadUnreadableProjectFile(const std::string& folder, std::uint64_t session) {
  std::lock_guard lock(gMu);
  auto it = gUnreadable.find(markKey(folder));
  return it != gUnreadable.end() && it->second.count(session) > 0;
}

}  // namespace rk

#include "store/session.h"

#include <map>
#include <mutex>
#include <set>

#include "store/paths.h"

namespace rk {

namespace {
std::mutex gMu;
std::map<std::string, std::uint64_t> gSessions;
std::set<std::string> gDead;
std::map<std::string, std::set<std::uint64_t>> gUnreadable;
}  // namespace

std::uint64_t currentProjectSession(const std::string& folder) {
  std::lock_guard lock(gMu);
  auto it = gSessions.find(folderKey(folder));
  return it == gSessions.end() ? 0 : it->second;
}

std::uint64_t endProjectSession(const std::string& folder) {
  std::lock_guard lock(gMu);
  return ++gSessions[folderKey(folder)];
}

void markProjectDirDead(const std::string& folder) {
  std::lock_guard lock(gMu);
  gDead.insert(folderKey(folder));
}

void reviveProjectDir(const std::string& folder) {
  std::lock_guard lock(gMu);
  gDead.erase(folderKey(folder));
}

bool isProjectDirDead(const std::string& folder) {
  std::lock_guard lock(gMu);
  return gDead.count(folderKey(folder)) > 0;
}

void noteUnreadableProjectFile(const std::string& folder, std::uint64_t session) {
  std::lock_guard lock(gMu);
  gUnreadable[folderKey(folder)].insert(session);
}

bool hadUnreadableProjectFile(const std::string& folder, std::uint64_t session) {
  std::lock_guard lock(gMu);
  auto it = gUnreadable.find(folderKey(folder));
  return it != gUnreadable.end() && it->second.count(session) > 0;
}

}  // namespace rk

#include "project/coordinator.h"

namespace rk::project {

namespace detail {
std::map<std::string, LockChain>& lockChains() {
  static std::map<std::string, LockChain> chains;
  return chains;
}
}  // namespace detail

namespace {
std::set<std::string>& closingFolders() {
  static std::set<std::string> folders;
  return folders;
}
std::map<std::string, Future<Unit>>& drains() {
  static std::map<std::string, Future<Unit>> pending;
  return pending;
}

Task<Unit> nothing() {
  co_return Unit{};
}
}  // namespace

bool isProjectClosing(const std::string& projectDir) {
  return closingFolders().count(folderKey(projectDir)) > 0;
}

Future<Unit> beginProjectClose(const std::string& projectDir) {
  const std::string key = folderKey(projectDir);
  endProjectSession(key);
  if (auto it = drains().find(key); it != drains().end()) return it->second;
  closingFolders().insert(key);
  Promise<Unit> done;
  auto drain = done.future();
  drains()[key] = drain;
  auto settle = [key, done, drain]() mutable {
    closingFolders().erase(key);
    if (auto it = drains().find(key); it != drains().end() && it->second.sameAs(drain)) {
      drains().erase(it);
    }
    done.resolve(Unit{});
  };
  try {
    withProjectLock<Unit>(key, [] { return nothing(); }).onSettled(settle);
  } catch (...) {
    // The folder must not stay marked closing when the queue could not take the drain.
    settle();
    throw;
  }
  return drain;
}

Future<Unit> whenProjectIdle(const std::string& projectDir) {
  if (auto it = drains().find(folderKey(projectDir)); it != drains().end()) return it->second;
  return resolvedFuture(Unit{});
}

}  // namespace rk::project

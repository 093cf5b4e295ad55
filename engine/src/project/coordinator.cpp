#include "project/coordinator.h"

#include <utility>

namespace rk::project {

// These tables live as long as the process and are never destroyed: a chain or a drain can still
// hold a waiter bound to an executor that is gone by the time static destructors run, and tearing
// them down then locks a mutex that no longer exists.
namespace detail {
std::map<std::string, LockChain>& lockChains() {
  static auto* chains = new std::map<std::string, LockChain>;
  return *chains;
}
}  // namespace detail

namespace {
std::set<std::string>& closingFolders() {
  static auto* folders = new std::set<std::string>;
  return *folders;
}
std::multiset<std::string>& heldFolders() {
  static auto* folders = new std::multiset<std::string>;
  return *folders;
}
std::map<std::string, std::vector<Promise<Unit>>>& releaseWaiters() {
  static auto* waiters = new std::map<std::string, std::vector<Promise<Unit>>>;
  return *waiters;
}
std::map<std::string, Future<Unit>>& drains() {
  static auto* pending = new std::map<std::string, Future<Unit>>;
  return *pending;
}

Task<Unit> nothing() {
  co_return Unit{};
}
}  // namespace

bool isProjectClosing(const std::string& projectDir) {
  const std::string key = folderKey(projectDir);
  return closingFolders().count(key) > 0 || heldFolders().count(key) > 0;
}

ClosingHold::ClosingHold(const std::string& projectDir) : key_(folderKey(projectDir)) {
  heldFolders().insert(key_);
}

void ClosingHold::release() {
  if (!std::exchange(held_, false)) return;
  if (auto it = heldFolders().find(key_); it != heldFolders().end()) heldFolders().erase(it);
  if (heldFolders().count(key_) > 0) return;
  auto waiting = releaseWaiters().extract(key_);
  if (waiting.empty()) return;
  for (auto& promise : waiting.mapped()) promise.resolve(Unit{});
}

bool isProjectFolderHeld(const std::string& projectDir) {
  return heldFolders().count(folderKey(projectDir)) > 0;
}

Future<Unit> whenProjectFolderReleased(const std::string& projectDir) {
  const std::string key = folderKey(projectDir);
  if (heldFolders().count(key) == 0) return resolvedFuture(Unit{});
  Promise<Unit> released;
  releaseWaiters()[key].push_back(released);
  return released.future();
}

std::string projectMovedMessage(const std::string& label) {
  return "cannot " + label +
         ": the project was saved to another folder while this ran, so nothing was written; "
         "try again";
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

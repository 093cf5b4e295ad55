/*
 * Keeps one process-wide hook behind a mutex and hands it each linked file's path.
 */
#include "media/linked_scope.h"

#include <mutex>

namespace rk::media {

namespace {
std::mutex& hookMutex() {
  static std::mutex mu;
  return mu;
}
LinkedMediaHook& hook() {
  static LinkedMediaHook h;
  return h;
}
}  // namespace

void setLinkedMediaHook(LinkedMediaHook h) {
  std::lock_guard lock(hookMutex());
  hook() = std::move(h);
}

void allowLinkedMedia(const std::string& absolutePath) {
  LinkedMediaHook h;
  {
    std::lock_guard lock(hookMutex());
    h = hook();
  }
  // Called on a copy, outside the lock, so a hook may itself call setLinkedMediaHook without
  // deadlock.
  if (h && !absolutePath.empty()) h(absolutePath);
}

}  // namespace rk::media

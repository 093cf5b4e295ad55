/*
 * Caps the work running at once in each folder: enter() suspends a coroutine until its folder has
 * a place, and leave() frees the place or hands it to the longest waiter. Every enter() needs one
 * leave(), which FolderPlace pairs up.
 */
#include "project/folder_work.h"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>

namespace rk::project {

namespace {
std::mutex gateMu;
std::shared_ptr<FolderGate>& gateSlot() {
  static std::shared_ptr<FolderGate> gate;
  return gate;
}
}  // namespace

void installFolderGate(std::shared_ptr<FolderGate> gate) {
  std::lock_guard lock(gateMu);
  gateSlot() = std::move(gate);
}

std::shared_ptr<FolderGate> folderGate() {
  std::lock_guard lock(gateMu);
  return gateSlot();
}

Task<void> FolderGate::enter(std::string folder) {
  auto op = asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [this, &folder](auto handler) {
        // Shared, so the resumption can wait in a queue of plain functions.
        auto held = std::make_shared<decltype(handler)>(std::move(handler));
        // Posting resumes the coroutine on its own executor instead of inside the leave() call
        // that freed the place.
        std::function<void()> resume = [held] {
          auto executor = asio::get_associated_executor(*held);
          asio::post(executor, std::move(*held));
        };
        {
          std::lock_guard lock(mu_);
          Folder& f = folders_[folder];
          // With a limit of 2, a third caller queues here and running stays 2.
          if (f.running >= limit_) {
            f.waiting.push_back(std::move(resume));
            return;
          }
          ++f.running;
        }
        resume();
      },
      asio::use_awaitable);
  co_await std::move(op);
}

void FolderGate::leave(const std::string& folder) {
  std::function<void()> next;
  {
    std::lock_guard lock(mu_);
    auto it = folders_.find(folder);
    if (it == folders_.end()) return;
    Folder& f = it->second;
    if (!f.waiting.empty()) {
      // The place passes straight to the next in line.
      next = std::move(f.waiting.front());
      f.waiting.pop_front();
    } else if (--f.running == 0) {
      folders_.erase(it);
    }
  }
  // Called after mu_ is released, so no handler is posted while the folder table is locked.
  if (next) next();
}

}  // namespace rk::project

// File work inside one folder, within that folder's share of the file workers. A folder whose
// reads hang (a share that stopped answering, a record that never arrives) holds at most its share
// of the workers; the rest of its work waits for a turn without holding a thread, and every other
// project's reads and saves keep a worker.
#pragma once
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>

#include "project/runtime.h"

namespace rk::project {

// How many pieces of work of one folder may hold a worker at once.
class FolderGate {
 public:
  explicit FolderGate(std::size_t perFolder) : limit_(perFolder < 1 ? 1 : perFolder) {}
  std::size_t limit() const { return limit_; }
  // Resumes, on the caller's executor, once the folder has a free place, which the caller then
  // holds until leave().
  Task<void> enter(std::string folder);
  void leave(const std::string& folder);

 private:
  struct Folder {
    std::size_t running = 0;
    std::deque<std::function<void()>> waiting;
  };
  std::size_t limit_;
  std::mutex mu_;
  std::map<std::string, Folder> folders_;
};

// The gate onFilesIn uses; without one (tests that run file work inline) work is not gated.
// Installed with the project runtime, with one place less than the file workers it shares.
void installFolderGate(std::shared_ptr<FolderGate> gate);
std::shared_ptr<FolderGate> folderGate();

namespace detail {
struct FolderPlace {
  FolderPlace(std::shared_ptr<FolderGate> g, std::string f)
      : gate(std::move(g)), folder(std::move(f)) {}
  FolderPlace(const FolderPlace&) = delete;
  FolderPlace& operator=(const FolderPlace&) = delete;
  std::shared_ptr<FolderGate> gate;
  std::string folder;
  ~FolderPlace() {
    if (gate) gate->leave(folder);
  }
};
}  // namespace detail

// onFiles for work that reads or writes inside one folder.
template <class Fn>
Task<std::invoke_result_t<Fn>> onFilesIn(std::string folder, Fn fn) {
  using R = std::invoke_result_t<Fn>;
  std::optional<detail::FolderPlace> place;
  if (auto gate = folderGate(); gate && !folder.empty()) {
    co_await gate->enter(folder);
    place.emplace(std::move(gate), std::move(folder));
  }
  if constexpr (std::is_void_v<R>) {
    co_await projectRuntime().files.run(std::move(fn));
    co_return;
  } else {
    co_return co_await projectRuntime().files.run(std::move(fn));
  }
}

}  // namespace rk::project

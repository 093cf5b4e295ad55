// What the route tests share: a file access whose operations can be held mid-way, and what holds
// a project (its document, its lock file) at a given moment.
#pragma once
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/engine.h"
#include "lib/json.h"
#include "lib/local_fs.h"
#include "project/lock.h"
#include "project/registry.h"

namespace rk::test {

// The desktop's file access as the route tests need it: the trash is a folder beside the data, and
// an operation on a path the test names can be held until the test lets it go, so a switch, a
// Save As or a close stops mid-way exactly where a slow disk would stop it, with no timing.
class GatedFs : public LocalFs {
 public:
  enum class Op { Read, Copy, Remove };

  explicit GatedFs(std::filesystem::path bin) : bin_(std::move(bin)) {}

  // The next `op` on a path ending in `suffix` (the source of a copy) waits until release().
  // Each call arms one more such gate.
  void hold(Op op, std::string suffix) {
    std::lock_guard lock(mu_);
    armed_.emplace_back(op, std::move(suffix));
    released_ = false;
  }
  // Whether that many operations are waiting at their gates within the limit.
  bool waitHeld(int count = 1, std::chrono::seconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, limit, [this, count] { return holding_ >= count; });
  }
  // Lets every held operation go and disarms the rest.
  void release() {
    std::lock_guard lock(mu_);
    armed_.clear();
    released_ = true;
    changed_.notify_all();
  }

  bool supports(FsOp op) const override { return op == FsOp::Trash || LocalFs::supports(op); }
  void trash(const std::string& path) override {
    pass(Op::Remove, path);
    std::filesystem::create_directories(bin_);
    std::filesystem::rename(path, bin_ / std::filesystem::path(path).filename());
  }
  std::string readTextFile(const std::string& path) override {
    pass(Op::Read, path);
    return LocalFs::readTextFile(path);
  }
  void copyFile(const std::string& from, const std::string& to) override {
    pass(Op::Copy, from);
    LocalFs::copyFile(from, to);
  }
  void remove(const std::string& path) override {
    pass(Op::Remove, path);
    LocalFs::remove(path);
  }

  const std::filesystem::path& bin() const { return bin_; }

 private:
  void pass(Op op, const std::string& path) {
    std::unique_lock lock(mu_);
    const auto gate = std::find_if(armed_.begin(), armed_.end(), [&](const auto& armed) {
      return armed.first == op && path.ends_with(armed.second);
    });
    if (gate == armed_.end()) return;
    armed_.erase(gate);
    ++holding_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return released_; });
    --holding_;
  }

  std::filesystem::path bin_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::pair<Op, std::string>> armed_;
  int holding_ = 0;
  bool released_ = false;
};

// Polls for up to 20 seconds: what follows a step (a lock written, a route at rest) comes when the
// editor thread gets to it.
template <class Fn>
bool eventually(Fn condition) {
  for (int i = 0; i < 2000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

// The engine's route and the open documents ("<id> at <folder>"), read on the editor thread.
struct Held {
  std::string route;
  std::vector<std::string> documents;
};
inline Held heldNow(Engine& engine, project::ProjectDocumentRegistry& documents) {
  return callOnEditor(engine.editor(),
                      [&] {
                        Held held{engine.route(), {}};
                        for (const auto& doc : documents.listOpen()) {
                          held.documents.push_back(doc->id() + " at " + doc->projectDir());
                        }
                        return held;
                      })
      .get();
}

// Whether the folder carries this instance's lock file.
inline bool lockedHere(Engine& engine, const std::string& dir) {
  std::ifstream in(dir + "/internals/.lock");
  const Json lock = Json::parse(in, nullptr, false);
  const std::string ours =
      callOnEditor(engine.editor(), [] { return project::lockInstanceId(); }).get();
  return lock.is_object() && lock.value("instance", "") == ours;
}

}  // namespace rk::test

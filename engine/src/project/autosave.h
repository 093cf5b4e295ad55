// Coalesced saves of one document: one save runs at a time, and a burst of requests while it runs
// collapses into one follow-up that runs the newest closure (every closure writes the document's
// current state, so only the newest matters).
#pragma once
#include <functional>
#include <memory>
#include <optional>

#include "project/future.h"

namespace rk::project {

class AutosaveController : public std::enable_shared_from_this<AutosaveController> {
 public:
  using Save = std::function<Task<void>()>;

  static std::shared_ptr<AutosaveController> create(asio::any_io_executor ex) {
    return std::shared_ptr<AutosaveController>(new AutosaveController(std::move(ex)));
  }

  // Returns at once. Replaces any next save not yet started and starts the drain when none runs.
  void schedule(Save save);
  // Settles when the save in flight and any queued follow-up have settled.
  Future<Unit> flush() const;
  bool isSaving() const { return draining_; }

 private:
  explicit AutosaveController(asio::any_io_executor ex) : ex_(std::move(ex)) {}
  static Task<void> drain(std::shared_ptr<AutosaveController> self);

  asio::any_io_executor ex_;
  Save next_;
  bool draining_ = false;
  Future<Unit> drainRun_;
};

}  // namespace rk::project

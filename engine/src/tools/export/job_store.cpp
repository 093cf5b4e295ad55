/*
 * Holds the state of one export and publishes a full snapshot after each change. The usual order
 * is begin, attach, progress, finish; attach and progress are dropped unless a job is running.
 */
#include "tools/export/job_store.h"

namespace rk::exporting {

// Unset values are written as null, so each event has the same keys and unknown differs from 0.
Json ExportJobState::toJson() const {
  Json j = Json::object();
  j["phase"] = phase;
  j["fraction"] = fraction ? Json(*fraction) : Json(nullptr);
  j["etaSec"] = etaSec ? Json(*etaSec) : Json(nullptr);
  j["speed"] = speed;
  j["frame"] = frame;
  j["savedTo"] = savedTo ? Json(*savedTo) : Json(nullptr);
  j["error"] = error ? Json(*error) : Json(nullptr);
  j["startedAt"] = startedAt;
  j["jobId"] = jobId ? Json(*jobId) : Json(nullptr);
  return j;
}

bool ExportJobStore::running() const {
  return state_.phase == "preparing" || state_.phase == "rendering";
}

void ExportJobStore::begin(std::int64_t nowMs) {
  // Also clears the old job id, so late blocks of the previous encode no longer match.
  state_ = ExportJobState{};
  state_.phase = "preparing";
  state_.startedAt = nowMs;
  publish();
}

void ExportJobStore::attach(const std::string& jobId) {
  if (!running()) return;
  state_.jobId = jobId;
  publish();
}

void ExportJobStore::progress(const std::string& jobId, const RenderProgress& block,
                              double totalMs) {
  if (!running() || state_.jobId != jobId) return;
  state_.phase = "rendering";
  // Unknown until ffmpeg reported a position: not the same statement as 0.
  if (block.outMs > 0) state_.fraction = progressFraction(block.outMs, totalMs);
  // Overwritten by each block, whereas the fraction keeps its last value when a block has no
  // position.
  state_.etaSec = etaSeconds(block.outMs, totalMs, block.speed);
  state_.speed = block.speed;
  state_.frame = block.frame;
  publish();
}

void ExportJobStore::finish(const std::string& phase, std::optional<std::string> savedTo,
                            std::optional<std::string> error) {
  state_.phase = phase;
  // The last block may stop short of the full length; a failed or cancelled job keeps its last
  // fraction.
  if (phase == "done") {
    state_.fraction = 1;
    state_.etaSec = 0;
  }
  if (savedTo) state_.savedTo = std::move(savedTo);
  if (error) state_.error = std::move(error);
  publish();
}

void ExportJobStore::reset() {
  state_ = ExportJobState{};
  publish();
}

void ExportJobStore::publish() {
  if (publish_) publish_(state_);
}

}  // namespace rk::exporting

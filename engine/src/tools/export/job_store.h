// The export job the interface shows: the one export a user started from the menu, its phase
// and its progress, published to every attached UI as the `export_job` event. Only progress of
// that job's own encode reaches it (matched by job id), so an export an agent queued meanwhile,
// or an analysis render of another tool, can never move its bar; and a late progress block can
// never bring a finished job back.
//
// Editor thread only.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "lib/json.h"
#include "tools/export/progress.h"

namespace rk::exporting {

struct ExportJobState {
  std::string phase = "idle";  // idle | preparing | rendering | done | failed | cancelled
  std::optional<double> fraction;
  std::optional<double> etaSec;
  double speed = 0;
  std::int64_t frame = 0;
  std::optional<std::string> savedTo;
  std::optional<std::string> error;
  std::int64_t startedAt = 0;
  std::optional<std::string> jobId;  // the queued encode behind it, once known

  Json toJson() const;
};

class ExportJobStore {
 public:
  explicit ExportJobStore(std::function<void(const ExportJobState&)> publish = {})
      : publish_(std::move(publish)) {}

  const ExportJobState& state() const { return state_; }
  // True while preparing or rendering.
  bool running() const;

  // Resets, then "preparing" from now.
  void begin(std::int64_t nowMs);
  // Points the job at its queued encode (the tool call answered).
  void attach(const std::string& jobId);
  // A progress block of the encode `jobId` whose expected length is totalMs; ignored unless it is
  // this job's and the job is preparing or rendering.
  void progress(const std::string& jobId, const RenderProgress& block, double totalMs);
  // Ends the job in any phase.
  void finish(const std::string& phase, std::optional<std::string> savedTo = {},
              std::optional<std::string> error = {});
  void reset();

 private:
  void publish();
  ExportJobState state_;
  std::function<void(const ExportJobState&)> publish_;
};

}  // namespace rk::exporting

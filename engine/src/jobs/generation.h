// Paid generations as background jobs. A generation tool submits its work here and answers at once
// with placeholder media ids that can already be placed on the timeline: the placeholders are
// published as "generating" library rows, the job is recorded as running in the ledger before the
// paid call goes out, and the call runs detached, at most MAX_CONCURRENT_GENERATIONS at a time
// across the whole process, first come first served. Its bytes land on the placeholders, the
// ledger record settles and a completion note is posted.
//
// A continuation outlives the turn, a project switch and the project's close (the vendor has been
// paid): when the project closed meanwhile, the bytes are written, the row stays "generating"
// until the project's job state is next opened in a later launch, and the ledger record is settled
// all the same.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lib/fs_like.h"
#include "lib/json.h"
#include "lib/runtime.h"
#include "media/formats.h"
#include "project/future.h"
#include "project/types.h"
#include "store/store.h"

namespace rk::jobs {

inline constexpr int MAX_CONCURRENT_GENERATIONS = 3;

struct GeneratedOutput {
  Bytes bytes;
  // Informational: the landed file keeps the path and extension its placeholder was given.
  std::optional<std::string> ext;
  // Facts only the provider's answer has, merged into the library row's `source`.
  Json meta;
};

struct SubmitSpec {
  ProjectStoreAccess store;
  std::string tool;
  std::string label;
  media::MediaKind mediaKind = media::MediaKind::Image;  // image | video | audio
  int count = 1;
  // Display name of output i (0-based).
  std::function<std::string(int)> filename;
  std::optional<double> durationS;
  Json source;  // provenance for the library rows, or null
  // The turn's origin, applied to the submit-time rows only.
  std::optional<project::MutationOrigin> origin;
  // The paid call: produces the outputs in order (fewer than count means the rest are missing);
  // throws with the error text on failure. Runs detached, with no turn signal.
  std::function<Task<std::vector<GeneratedOutput>>()> run;
};

struct SubmitResult {
  std::vector<std::string> mediaRefs;
  std::string jobId;
};

// Publishes the placeholders and the running ledger record, starts the continuation and answers.
// A refused placeholder row (the project is closing) throws; nothing is charged then.
Task<SubmitResult> submitGeneration(SubmitSpec spec);

// Settles once every continuation started in this process has ended.
project::Future<project::Unit> whenGenerationsSettle();

// The process-wide generation slots: acquire() settles when a slot is free; a released slot goes
// straight to the longest waiter, so a later job can never overtake the queue.
class GenerationSlots {
 public:
  explicit GenerationSlots(int capacity) : capacity_(capacity) {}
  project::Future<project::Unit> acquire();
  void release();
  int running() const { return running_; }
  std::size_t waiting() const { return waiters_.size(); }

 private:
  int capacity_;
  int running_ = 0;
  std::vector<project::Promise<project::Unit>> waiters_;
};

GenerationSlots& generationSlots();

}  // namespace rk::jobs

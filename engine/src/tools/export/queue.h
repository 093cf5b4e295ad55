// The process-wide export queue: one encode at a time across every project (two ffmpeg processes
// would only compete for the same cores), in submission order. A submission reserves its
// destination until it settles (a second export to it is refused rather than raced), records a
// job in the project's ledger, and returns at once; the encode writes a staging file that is
// renamed onto the destination only when complete, so a crash, a quit, a failure or a cancel
// never leaves a half-written video where the finished one belongs.
//
// Editor thread only.
#pragma once
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "lib/abort_signal.h"
#include "lib/errors.h"
#include "lib/runtime.h"
#include "project/future.h"
#include "store/store.h"
#include "tools/export/progress.h"

namespace rk::exporting {

inline constexpr const char* EXPORT_CANCELLED = "export cancelled";
inline constexpr const char* EXPORT_INTERRUPTED = "the app closed before the export finished";

struct EncodeOutcome {
  std::vector<std::string> warnings;
};

struct ExportSpec {
  ProjectStoreAccess store;
  std::string destPath;   // reserved until the job settles
  std::string stagePath;  // where the encode writes; equal to destPath when nothing is staged
  std::string filename;   // shown to the user and the model
  // Runs the encode with the queue's signal for this job; throws with the message on failure.
  std::function<Task<EncodeOutcome>(AbortSignalPtr signal, std::string jobId)> run;
};

struct ExportSubmission {
  std::string jobId;
  int queuePosition = 0;  // exports ahead of this one
};

struct QueuedExport {
  std::string jobId;
  std::string filename;
  std::string state;  // "running" | "queued"
};

struct ExportSettlement {
  std::string jobId;
  std::string projectDir;
  std::string filename;
  std::string savedTo;  // the destination, when done
  std::string status;   // "done" | "failed"
  bool cancelled = false;
  std::optional<std::string> error;
  std::vector<std::string> warnings;
};

// A destination already reserved by a queued or running export.
class DestinationBusy : public TavroError {
 public:
  explicit DestinationBusy(const std::string& filename)
      : TavroError("export_busy",
                   "an export to " + filename +
                       " is already queued or running; wait for it or choose another name.",
                   true) {}
};

class ExportQueue {
 public:
  // Reserves the destination at once (throws DestinationBusy), records the ledger job, chains the
  // encode and answers without waiting for it.
  Task<ExportSubmission> submit(ExportSpec spec);
  bool isDestinationReserved(const std::string& path) const;
  // Not yet settled, in submission order: the first "running" unless cancelled, the rest "queued".
  std::vector<QueuedExport> list() const;
  // Fires the job's signal: a queued job never starts, a running ffmpeg is killed with its process
  // tree. False when the job is no longer known.
  bool cancel(const std::string& jobId);
  // Settles once no export started in this process is in flight.
  project::Future<project::Unit> whenSettled();
  // The program is closing: every export is stopped as a cancel stops it (ffmpeg and its children
  // killed, the staging file removed), recorded "interrupted", and none starts any more. Settles
  // when all have settled.
  Task<void> interruptAll();
  // Tests run several programs' worth of exports through the one queue.
  void reopenForTests() { closing_ = false; }
  // Called on the editor thread after each job settled (ledger written, note posted).
  void onSettled(std::function<void(const ExportSettlement&)> listener);
  // Progress of a running encode, delivered on the editor thread to the one listener (the
  // dialog's job store), which keeps only its own job's blocks.
  using ProgressListener =
      std::function<void(const std::string& jobId, const RenderProgress& block, double totalMs)>;
  void setProgressListener(ProgressListener listener) { progress_ = std::move(listener); }
  void reportProgress(const std::string& jobId, const RenderProgress& block, double totalMs) {
    if (progress_) progress_(jobId, block, totalMs);
  }

 private:
  struct Job {
    ExportSpec spec;
    std::string jobId;  // empty until the ledger recorded it
    std::string key;
    AbortSignalPtr signal;
    bool started = false;
    bool interrupted = false;  // stopped by the program's close, not by the user
  };
  void pump();
  Task<void> runJob(std::shared_ptr<Job> job);
  void release(const std::shared_ptr<Job>& job);
  void settleWaiters();

  std::deque<std::shared_ptr<Job>> jobs_;
  std::set<std::string> reserved_;
  bool encoding_ = false;
  bool closing_ = false;
  int inFlight_ = 0;
  std::vector<project::Promise<project::Unit>> waiters_;
  std::vector<std::function<void(const ExportSettlement&)>> listeners_;
  ProgressListener progress_;
};

// The one queue of the process.
ExportQueue& exportQueue();

// The job note's detail: "saved as <file>" plus "(1 warning: w)" / "(2 warnings: a; b)".
std::string savedDetail(const std::string& filename, const std::vector<std::string>& warnings);

}  // namespace rk::exporting

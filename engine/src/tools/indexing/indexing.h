// The background indexing of one open project: a serial, disk-cached, best-effort sweep that
// makes preview proxies and posters first (preview latency beats background work) and word-level
// transcripts after, for every video and audio asset, placed or not, so the first transcript
// request is instant. Sweeps are cheap: a job already enqueued (same pass, same source) is never
// enqueued again for the coordinator's life.
#pragma once
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "lib/abort_signal.h"
#include "store/store.h"
#include "system/command.h"
#include "timeline/model.h"

namespace rk::tools {
struct ClientToolContext;
}

namespace rk::media {

class IndexCoordinator : public std::enable_shared_from_this<IndexCoordinator> {
 public:
  struct Options {
    // A new runner per drain; null or a throw means no helper programs here: nothing is indexed.
    std::function<std::shared_ptr<CommandRunner>()> runnerFactory;
    // Asked before each transcript job: whether the transcript pass may run now (a recogniser
    // and its model are installed). Read at the job, not once, so a recogniser or model that
    // arrives while the project is open is used from then on; without one only proxies and
    // posters are made, and no speech model is fetched for nothing. Unset: always.
    std::function<bool()> transcribe;
    // After a new proxy or poster landed (the preview re-resolves its sources).
    std::function<void()> onProxy;
    // The processing overlay on (true) before the first slow transcode of a drain, off after it.
    std::function<void(bool)> onOverlay;
  };

  static std::shared_ptr<IndexCoordinator> create(ProjectStoreAccess store, Options options);
  ~IndexCoordinator();

  // Scans the timeline (when given) and the catalog and enqueues new work.
  void sweep(const std::optional<timeline::Timeline>& timeline);
  // Enqueues one just-imported source (a path).
  void indexSource(const std::string& source);
  // Stops for good: queues emptied, the running job aborted (its helper program killed).
  void dispose();
  bool disposed() const { return disposed_; }
  // Whether the open it was made for still lasts (not closed, not left by a Save As).
  bool sessionLive() const { return store_.sessionLive(); }
  // Blocks until no drain runs: after dispose(), until the running job has been stopped.
  void waitIdle();

 private:
  enum class Pass { Proxy, Transcript };
  IndexCoordinator(ProjectStoreAccess store, Options options);
  // Under mu_: remembers and queues a job; answers whether it was new.
  bool enqueueLocked(Pass pass, const std::string& source);
  void startDrainLocked();
  void scan(const std::optional<timeline::Timeline>& timeline);
  void drain();

  ProjectStoreAccess store_;
  Options options_;
  std::mutex mu_;
  std::deque<std::string> proxyQueue_, transcriptQueue_;
  std::set<std::pair<int, std::string>> seen_;
  // Sweeps asked for but not yet scanned (the scan reads the catalog: never on the caller's
  // thread).
  std::deque<std::optional<timeline::Timeline>> sweeps_;
  bool running_ = false;
  // Touched by the drain only (one at a time).
  bool interruptedCleared_ = false;
  std::condition_variable idle_;
  std::atomic<bool> disposed_{false};
  AbortSignalPtr signal_ = makeAbortSignal();
};

// Starts the indexing of a project whose open was just published, from its tool context: a sweep
// now, a sweep after every timeline change of that folder, and disposal when the project closes.
// Once per open: a second call for the same open does nothing, and one for a reopen replaces
// the closed open's coordinator. At most one coordinator per project folder.
void startProjectIndexing(const tools::ClientToolContext& ctx);

// Ends every project's indexing and its subscriptions to the engine's events, before the engine
// goes: a project's own end is noticed by a detached watcher up to a quarter second late, after a
// quit may have destroyed the engine it would unsubscribe from.
void stopAllProjectIndexing();

// Ends the indexing of a folder whose open has ended (closed, or left by a Save As) and waits until
// its helper program has been killed and its scratch file removed, so the folder stays as it is
// from then on. Blocks: call it off the editor thread.
void settleEndedIndexing(const std::string& folder);

}  // namespace rk::media

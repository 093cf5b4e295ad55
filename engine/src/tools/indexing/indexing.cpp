#include "tools/indexing/indexing.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <thread>
#include <vector>

#include "edit/bus.h"
#include "ipc/ipc.h"
#include "lib/text.h"
#include "media/formats.h"
#include "media/proxy_make.h"
#include "project/open_documents.h"
#include "store/paths.h"
#include "timeline/document_json.h"
#include "tools/host/context.h"
#include "tools/transcript/transcribe.h"
#include "tools/transcript/whisper_model.h"

namespace rk::media {

namespace {

bool isVideo(const std::string& s) {
  return kindOf(s) == MediaKind::Video;
}
bool isAudio(const std::string& s) {
  return kindOf(s) == MediaKind::Audio;
}
bool imageNeedsProxy(const std::string& s) {
  return kindOf(s) == MediaKind::Image && needsPreviewProxy(s);
}

// Every coordinator still alive, by folder, whether registered or not: one its watcher stopped may
// still be killing its helper program. Never destroyed, as detached drains may outlive main.
struct MadeCoordinators {
  std::mutex mu;
  std::multimap<std::string, std::weak_ptr<IndexCoordinator>> byFolder;
  // Under mu: the folder's coordinators still alive; the entries of those gone are dropped.
  std::vector<std::shared_ptr<IndexCoordinator>> liveIn(const std::string& dir) {
    std::vector<std::shared_ptr<IndexCoordinator>> live;
    const auto [first, last] = byFolder.equal_range(dir);
    for (auto it = first; it != last;) {
      if (auto coordinator = it->second.lock()) {
        live.push_back(std::move(coordinator));
        ++it;
      } else {
        it = byFolder.erase(it);
      }
    }
    return live;
  }
};
MadeCoordinators& madeCoordinators() {
  static auto* made = new MadeCoordinators;
  return *made;
}

}  // namespace

std::shared_ptr<IndexCoordinator> IndexCoordinator::create(ProjectStoreAccess store,
                                                           Options options) {
  const std::string dir = store.projectDir();
  std::shared_ptr<IndexCoordinator> coordinator(
      new IndexCoordinator(std::move(store), std::move(options)));
  auto& made = madeCoordinators();
  std::lock_guard lock(made.mu);
  made.liveIn(dir);
  made.byFolder.emplace(dir, coordinator);
  return coordinator;
}

IndexCoordinator::IndexCoordinator(ProjectStoreAccess store, Options options)
    : store_(std::move(store)), options_(std::move(options)) {}

IndexCoordinator::~IndexCoordinator() = default;

bool IndexCoordinator::enqueueLocked(Pass pass, const std::string& source) {
  if (!seen_.insert({static_cast<int>(pass), source}).second) return false;
  (pass == Pass::Proxy ? proxyQueue_ : transcriptQueue_).push_back(source);
  return true;
}

void IndexCoordinator::startDrainLocked() {
  if (running_ || disposed_) return;
  running_ = true;
  std::thread([self = shared_from_this()] { self->drain(); }).detach();
}

void IndexCoordinator::sweep(const std::optional<timeline::Timeline>& timeline) {
  std::lock_guard lock(mu_);
  if (disposed_) return;
  sweeps_.push_back(timeline);
  startDrainLocked();
}

void IndexCoordinator::indexSource(const std::string& raw) {
  const std::string source(trimAsciiSpace(raw));
  std::lock_guard lock(mu_);
  if (source.empty() || disposed_) return;
  if (isVideo(source) || imageNeedsProxy(source)) enqueueLocked(Pass::Proxy, source);
  if (isVideo(source) || isAudio(source)) enqueueLocked(Pass::Transcript, source);
  startDrainLocked();
}

void IndexCoordinator::dispose() {
  std::lock_guard lock(mu_);
  disposed_ = true;
  proxyQueue_.clear();
  transcriptQueue_.clear();
  sweeps_.clear();
  signal_->abort("disposed");
  idle_.notify_all();
}

void IndexCoordinator::waitIdle() {
  std::unique_lock lock(mu_);
  idle_.wait(lock, [this] { return !running_; });
}

void IndexCoordinator::scan(const std::optional<timeline::Timeline>& given) {
  // A transcode cut short by a quit or a crash leaves its temporary file, which nothing else
  // would ever remove; the first pass clears them before it makes anything.
  if (!interruptedCleared_) {
    interruptedCleared_ = true;
    try {
      removeInterruptedOutputs(store_);
    } catch (...) {
    }
  }
  // A sweep without a timeline (the one at open) reads the saved one.
  std::optional<timeline::Timeline> timeline = given;
  if (!timeline) {
    try {
      timeline = timeline::readTimelineText(
          store_.readText(store_.projectDir() + "/internals/timeline.json"));
    } catch (...) {
      timeline.reset();
    }
  }
  // The catalog: identifier -> path, and the paths of rows still generating or failed (no file
  // yet; remembered jobs would lose their only chance).
  std::map<std::string, std::string> paths;
  std::set<std::string> pending;
  try {
    for (const auto& clip : store_.listClips()) {
      paths[clip.id] = clip.path;
      const std::string status = textOf(clip.extra, "status");
      if (status == "generating" || status == "failed") pending.insert(clip.path);
    }
  } catch (...) {
    paths.clear();
    pending.clear();
  }
  std::lock_guard lock(mu_);
  if (disposed_) return;
  if (timeline) {
    for (const auto& track : timeline->tracks) {
      for (const auto& clip : track.clips) {
        if (clip.kind.value_or("") == "text" || !clip.media_ref || clip.media_ref->empty())
          continue;
        const auto it = paths.find(*clip.media_ref);
        // The catalog path, not the identifier, so the catalog pass below dedupes against it.
        const std::string source = it != paths.end() ? it->second : *clip.media_ref;
        if (pending.count(source)) continue;
        const bool audioOfVideo = clip.kind.value_or("") == "audio" && isVideo(source);
        if (!audioOfVideo && (isVideo(source) || imageNeedsProxy(source)))
          enqueueLocked(Pass::Proxy, source);
        if (isVideo(source) || isAudio(source)) enqueueLocked(Pass::Transcript, source);
      }
    }
  }
  for (const auto& [id, path] : paths) {
    if (pending.count(path)) continue;
    if (isVideo(path) || isAudio(path)) enqueueLocked(Pass::Transcript, path);
  }
}

void IndexCoordinator::drain() {
  std::shared_ptr<CommandRunner> runner;
  try {
    if (options_.runnerFactory) runner = options_.runnerFactory();
  } catch (...) {
    runner = nullptr;
  }
  bool overlay = false;
  while (true) {
    std::optional<std::optional<timeline::Timeline>> sweep;
    std::optional<std::pair<Pass, std::string>> job;
    {
      std::lock_guard lock(mu_);
      if (disposed_ || !runner) break;
      if (!sweeps_.empty()) {
        sweep = std::move(sweeps_.front());
        sweeps_.pop_front();
      } else if (!proxyQueue_.empty()) {
        job = {Pass::Proxy, proxyQueue_.front()};
        proxyQueue_.pop_front();
      } else if (!transcriptQueue_.empty()) {
        job = {Pass::Transcript, transcriptQueue_.front()};
        transcriptQueue_.pop_front();
      } else {
        break;
      }
    }
    if (sweep) {
      scan(*sweep);
      continue;
    }
    // Everything here is best effort: a failing job is skipped and the next one runs.
    try {
      if (job->first == Pass::Proxy) {
        const bool made = processImportedMedia(
            store_, *runner, job->second,
            [&] {
              if (!overlay && options_.onOverlay) options_.onOverlay(true);
              overlay = true;
            },
            signal_.get());
        if (made && !disposed_ && options_.onProxy) options_.onProxy();
      } else if (!options_.transcribe || options_.transcribe()) {
        transcript::ensureTranscript(transcript::TranscribeEnv{store_, runner.get(), signal_.get()},
                                     job->second);
      }
    } catch (...) {
    }
  }
  if (overlay && options_.onOverlay) {
    try {
      options_.onOverlay(false);
    } catch (...) {
    }
  }
  std::lock_guard lock(mu_);
  running_ = false;
  // Work that arrived while the loop was deciding to stop starts a new drain.
  if (!disposed_ && runner &&
      (!sweeps_.empty() || !proxyQueue_.empty() || !transcriptQueue_.empty()))
    startDrainLocked();
  idle_.notify_all();
}

namespace {

struct Running {
  std::shared_ptr<IndexCoordinator> coordinator;
  std::function<void()> unsubscribe;
  // Bound to the open that started it: once that open's session ended, a reopen of the folder
  // replaces it even before its watcher has noticed.
  ProjectStoreAccess store;
};

// Never destroyed: detached drain and watcher threads may still look them up at exit.
std::mutex& registryMutex() {
  static auto* mu = new std::mutex;
  return *mu;
}
std::map<std::string, Running>& registry() {
  static auto* map = new std::map<std::string, Running>;
  return *map;
}

// The subscriptions end under the registry's lock, so once stopAllProjectIndexing has returned no
// watcher thread can still reach the engine's event hub, which may be gone by then. Only that
// coordinator's entry goes: a reopen of the folder may have registered its own meanwhile.
void stopIndexing(const std::string& dir, const std::shared_ptr<IndexCoordinator>& coordinator) {
  {
    std::lock_guard lock(registryMutex());
    auto it = registry().find(dir);
    if (it != registry().end() && it->second.coordinator == coordinator) {
      if (it->second.unsubscribe) it->second.unsubscribe();
      registry().erase(it);
    }
  }
  coordinator->dispose();
}

}  // namespace

void stopAllProjectIndexing() {
  std::vector<std::shared_ptr<IndexCoordinator>> stopped;
  {
    std::lock_guard lock(registryMutex());
    for (auto& [dir, running] : registry()) {
      if (running.unsubscribe) running.unsubscribe();
      stopped.push_back(std::move(running.coordinator));
    }
    registry().clear();
  }
  for (const auto& coordinator : stopped) coordinator->dispose();
}

void settleEndedIndexing(const std::string& folder) {
  const std::string dir = folderKey(folder);
  std::vector<std::shared_ptr<IndexCoordinator>> live;
  {
    auto& made = madeCoordinators();
    std::lock_guard lock(made.mu);
    live = made.liveIn(dir);
  }
  for (const auto& coordinator : live) {
    if (!coordinator->disposed() && coordinator->sessionLive()) continue;
    stopIndexing(dir, coordinator);
    coordinator->waitIdle();
  }
}

void startProjectIndexing(const tools::ClientToolContext& ctx) {
  const std::string dir = ctx.store.projectDir();
  // Only a project open in the editor is indexed, and only while it is: one whose close has begun
  // starts nothing.
  const auto doc = project::openDocumentByDir(dir);
  if (!doc || doc->phase() != project::ProjectPhase::Open || !ctx.runner) return;
  // A store of this open's session: the context may have been built before the open.
  const ProjectStoreAccess store(dir, ctx.store.sharedFs());
  std::shared_ptr<IndexCoordinator> coordinator;
  std::shared_ptr<IndexCoordinator> ended;
  {
    std::lock_guard lock(registryMutex());
    auto it = registry().find(dir);
    if (it != registry().end()) {
      // Once per open: this open's coordinator keeps running.
      if (!it->second.coordinator->disposed() && it->second.store.sessionLive()) return;
      // A closed open's, which its watcher has not stopped yet, goes now.
      if (it->second.unsubscribe) it->second.unsubscribe();
      ended = std::move(it->second.coordinator);
      registry().erase(it);
    }
    IndexCoordinator::Options options;
    options.runnerFactory = [runner = ctx.runner] { return runner; };
    // Background indexing never fetches the speech model: half a gigabyte is fetched only for a
    // transcription someone asked for.
    options.transcribe = [runner = ctx.runner] {
      std::error_code ec;
      return transcript::recogniserInstalled(runner) &&
             std::filesystem::exists(transcript::whisperModelPath(transcript::WHISPER_MODEL_SIZE),
                                     ec);
    };
    if (ctx.services && ctx.services->events) {
      // A poster or proxy that lands is announced, so thumbnails and the preview look again.
      options.onProxy = [events = ctx.services->events, editor = ctx.services->editor,
                         id = ctx.projectId] {
        asio::post(editor, [events, id] {
          events->emit("media_indexed", Json{{"projectId", id}});
        });
      };
      // A slow transcode shows the processing badge while it runs, like an import.
      options.onOverlay = [events = ctx.services->events, editor = ctx.services->editor,
                           id = ctx.projectId](bool active) {
        asio::post(editor, [events, id, active] {
          events->emit("media_processing", Json{{"projectId", id}, {"active", active}});
        });
      };
    }
    coordinator = IndexCoordinator::create(store, std::move(options));
    registry().insert_or_assign(dir, Running{coordinator, {}, store});
  }
  if (ended) ended->dispose();
  auto offTimeline = edit::onTimelineChange(
      [weak = std::weak_ptr<IndexCoordinator>(coordinator), dir](
          const timeline::Timeline& timeline, const edit::TimelineChange& change) {
        if (change.source != "engine" || change.projectDir != dir) return;
        if (auto c = weak.lock()) c->sweep(timeline);
      });
  // Media imported without a timeline change (into the library only) gets its poster too.
  std::function<void()> unsubscribe = offTimeline;
  if (ctx.services && ctx.services->events) {
    ipc::EventHub* events = ctx.services->events;
    const auto token =
        events->subscribe([weak = std::weak_ptr<IndexCoordinator>(coordinator), id = ctx.projectId](
                              const std::string& name, const Json& payload) {
          if (name != "library_changed" || !payload.is_object() ||
              payload.value("projectId", std::string()) != id)
            return;
          if (auto c = weak.lock()) c->sweep(std::nullopt);
        });
    unsubscribe = [offTimeline, events, token] {
      if (offTimeline) offTimeline();
      events->unsubscribe(token);
    };
  }
  {
    std::lock_guard lock(registryMutex());
    auto it = registry().find(dir);
    if (it != registry().end() && it->second.coordinator == coordinator)
      it->second.unsubscribe = unsubscribe;
  }
  // The first sweep reads the timeline file itself (the catalog too), on the drain thread.
  coordinator->sweep(std::nullopt);
  // The project's close ends its folder session: then the coordinator is disposed, which kills a
  // running ffmpeg or whisper-cli, so no derived work outlives its project.
  std::thread([store, dir, weak = std::weak_ptr<IndexCoordinator>(coordinator)] {
    while (true) {
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      auto c = weak.lock();
      if (!c || c->disposed()) return;
      if (!store.sessionLive()) {
        stopIndexing(dir, c);
        return;
      }
    }
  }).detach();
}

}  // namespace rk::media

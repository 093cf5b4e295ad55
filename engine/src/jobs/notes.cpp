#include "jobs/notes.h"

#include <cstdint>
#include <iterator>
#include <map>

#include "project/runtime.h"
#include "store/paths.h"
#include "store/session.h"

namespace rk::jobs {

namespace {

struct ProjectNotes {
  std::vector<SettledJob> queue;
  // Which project of the folder the queued notes belong to (projectDirIncarnation when they were
  // posted): notes of a project deleted there, or saved away and replaced, are not the next one's.
  std::uint64_t incarnation = 0;
  std::optional<project::Clock::TimerId> window;
  std::optional<JobSink> sink;
};

std::map<std::string, ProjectNotes>& notes() {
  static std::map<std::string, ProjectNotes> map;
  return map;
}

// Drops what waits for a project that no longer lives in the folder: deleted there, or saved
// elsewhere and the folder since given to another project. Notes of a folder a Save As left wait
// for the project's sink at the folder it moved to (registerJobSink).
void dropNotesOfEarlierProject(const std::string& key, ProjectNotes& p) {
  const std::uint64_t now = projectDirIncarnation(key);
  if (p.incarnation == now) return;
  if (!p.queue.empty() && isProjectDirLeft(key)) return;
  p.queue.clear();
  p.incarnation = now;
}

void deliverIfIdle(const std::string& key) {
  auto it = notes().find(key);
  if (it == notes().end()) return;
  ProjectNotes& p = it->second;
  dropNotesOfEarlierProject(key, p);
  if (p.window || !p.sink || p.queue.empty() || isProjectDirLeft(key)) return;
  if (p.sink->isIdle && !p.sink->isIdle()) return;
  // Emptied before the hand-over: a note arriving during the delivery waits for the next wake-up.
  std::vector<SettledJob> batch = std::move(p.queue);
  p.queue.clear();
  auto deliver = p.sink->deliver;
  if (deliver) deliver(std::move(batch));
}

}  // namespace

Json SettledJob::toJson() const {
  Json j = Json::object();
  j["id"] = id;
  j["tool"] = tool;
  j["label"] = label;
  j["status"] = status;
  if (mediaRefs) j["media_refs"] = *mediaRefs;
  if (detail) j["detail"] = *detail;
  if (error) j["error"] = *error;
  return j;
}

void notifyJobSettled(const std::string& projectDir, SettledJob job) {
  const std::string key = folderKey(projectDir);
  ProjectNotes& p = notes()[key];
  dropNotesOfEarlierProject(key, p);
  p.queue.push_back(std::move(job));
  if (p.window) return;
  auto* clock = project::projectRuntime().clock;
  if (!clock) {
    deliverIfIdle(key);
    return;
  }
  // Measured from the first note, so a steady stream of completions still lands.
  p.window = clock->callAfter(SETTLE_WINDOW_MS, [key] {
    auto it = notes().find(key);
    if (it == notes().end()) return;
    it->second.window.reset();
    deliverIfIdle(key);
  });
}

void registerJobSink(const std::string& projectDir, JobSink sink) {
  const std::string key = folderKey(projectDir);
  ProjectNotes& p = notes()[key];
  p.sink = std::move(sink);
  dropNotesOfEarlierProject(key, p);
  // Notes that waited at a folder a Save As has since left belong to the project here now; they
  // were posted before it moved, so before any posted here.
  std::vector<SettledJob> earlier;
  for (auto& [other, waiting] : notes()) {
    if (other == key || waiting.queue.empty() || followProjectDir(other) != key) continue;
    for (auto& job : waiting.queue) earlier.push_back(std::move(job));
    waiting.queue.clear();
  }
  p.queue.insert(p.queue.begin(), std::make_move_iterator(earlier.begin()),
                 std::make_move_iterator(earlier.end()));
  deliverIfIdle(key);
}

void unregisterJobSink(const std::string& projectDir) {
  auto it = notes().find(folderKey(projectDir));
  if (it != notes().end()) it->second.sink.reset();
}

void flushJobNotes(const std::string& projectDir) {
  deliverIfIdle(folderKey(projectDir));
}

std::vector<SettledJob> pendingJobNotes(const std::string& projectDir) {
  auto it = notes().find(folderKey(projectDir));
  return it == notes().end() ? std::vector<SettledJob>{} : it->second.queue;
}

void resetJobNotesForTests() {
  if (auto* clock = project::projectRuntime().clock) {
    for (auto& [key, p] : notes()) {
      if (p.window) clock->cancel(*p.window);
    }
  }
  notes().clear();
}

}  // namespace rk::jobs

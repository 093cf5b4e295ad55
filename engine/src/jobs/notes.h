// Completion notes: the outcomes of background jobs, queued per project folder and handed to the
// project's assistant once, when it is idle, with all of them. A gathering window of 1,500 ms
// opens with the first note (measured from the first, not the last, so a steady stream still
// lands); without a sink, or while it is busy, the notes wait for the next flush.
//
// Timers run on the project runtime's clock (a fake one in tests). Editor thread only.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lib/json.h"

namespace rk::jobs {

inline constexpr std::int64_t SETTLE_WINDOW_MS = 1500;

struct SettledJob {
  std::string id;
  std::string tool;
  std::string label;
  std::string status;  // "done" | "failed"
  std::optional<std::vector<std::string>> mediaRefs;
  // For work without library media (an export): what to tell the model instead.
  std::optional<std::string> detail;
  std::optional<std::string> error;

  Json toJson() const;
};

struct JobSink {
  // False while a turn runs, an approval waits, the project is closing, or a delivery runs.
  std::function<bool()> isIdle;
  std::function<void(std::vector<SettledJob>)> deliver;
};

void notifyJobSettled(const std::string& projectDir, SettledJob job);
// Registers the project's sink and flushes at once, so attaching delivers what accumulated
// (notes left waiting at a folder the project was saved away from included).
void registerJobSink(const std::string& projectDir, JobSink sink);
void unregisterJobSink(const std::string& projectDir);
// Delivers the queue when no window is open, a sink is registered and idle, and notes wait.
void flushJobNotes(const std::string& projectDir);
// What waits, for diagnostics.
std::vector<SettledJob> pendingJobNotes(const std::string& projectDir);

// Drops every queue, window and sink (tests).
void resetJobNotesForTests();

}  // namespace rk::jobs

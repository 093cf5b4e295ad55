// The project lock file internals/.lock: {"instance","at"} stamped every 20 s while a project is
// open here, so that another running instance opening the same folder (a shared or synchronised
// drive) can warn. It only warns, never refuses: a crash leaves a stale claim behind, and being
// unable to open one's own project would be worse.
//
// Every operation on one folder's lock file runs in order on the worker pool; every failure is
// swallowed (a read-only volume or a full disk must not stop an open or a close).
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "lib/fs_like.h"
#include "project/future.h"

namespace rk::project {

inline constexpr std::int64_t HEARTBEAT_MS = 20'000;
// A claim is live while younger than 6 heartbeats: background windows slow their timers.
inline constexpr std::int64_t LOCK_LIVE_MS = 6 * HEARTBEAT_MS;

struct ProjectLock {
  std::string instance;
  std::int64_t at = 0;
};

// This run's instance id: 8 characters of 0-9a-z, drawn once.
const std::string& lockInstanceId();
std::string lockPath(const std::string& projectDir);

// Blocking reads, for the worker pool. Another instance's lock, or none when there is none, it
// cannot be read or parsed, its instance is not a text, or it is this instance's own. An `at`
// that is not a number counts as 0.
std::optional<ProjectLock> readProjectLock(FsLike& fs, const std::string& projectDir);
// That lock when it is live (now - at below 120 s).
std::optional<ProjectLock> foreignProjectLock(FsLike& fs, const std::string& projectDir,
                                              std::optional<std::int64_t> nowMs = std::nullopt);

// Stamps the lock and (re)starts the folder's heartbeat; the heartbeat is registered at once.
Future<Unit> claimProjectLock(std::shared_ptr<FsLike> fs, const std::string& projectDir);
// Stops the heartbeat at once (so no beat can recreate the file), then removes the lock only if
// it is still this instance's.
Future<Unit> releaseProjectLock(std::shared_ptr<FsLike> fs, const std::string& projectDir);
// Whether a heartbeat runs for the folder.
bool projectLockBeating(const std::string& projectDir);

}  // namespace rk::project

/*
 * Keeps a time-stamped claim file in each open project folder. A claim registers a heartbeat, arms
 * its timer and queues the first write; each beat re-reads the file, stamps it and arms the next.
 * A release drops the heartbeat first, then queues the removal. The heartbeat map and generation
 * counter are shared state used outside the pool jobs, which touch only the file.
 */
#include "project/lock.h"

#include <openssl/rand.h>

#include <map>
#include <random>

#include "lib/json.h"
#include "project/coordinator.h"
#include "project/runtime.h"
#include "store/paths.h"

namespace rk::project {

namespace {

// The generation names one claim of a folder. A beat carries the number it was started with and
// gives up once the map holds another or none.
struct Heartbeat {
  Clock::TimerId timer = 0;
  std::uint64_t generation = 0;
};
std::map<std::string, Heartbeat>& heartbeats() {
  static std::map<std::string, Heartbeat> map;
  return map;
}
// Starts at 1, so the default generation 0 of a fresh Heartbeat matches no claim.
std::uint64_t nextGeneration = 1;

// Lock-file work of one folder runs in order, never beside another operation on the same file.
std::string lockKey(const std::string& projectDir) {
  return folderKey(projectDir) + "#lock";
}

// A stamp as whole milliseconds; a number no 64-bit time can hold counts as 0 (never live).
std::int64_t stampTime(const Json& at) {
  if (at.is_number_integer()) {
    // An unsigned number also passes is_number_integer(), and one above INT64_MAX would turn
    // negative in the conversion: 9223372036854775808 gives 0 instead.
    if (at.is_number_unsigned() &&
        at.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
      return 0;
    }
    return at.get<std::int64_t>();
  }
  const double value = at.get<double>();
  // 2^63 is exactly representable; every double below it converts.
  if (!(value >= -9223372036854775808.0 && value < 9223372036854775808.0)) return 0;
  // The fraction is dropped, so 1500.9 becomes 1500. NaN never gets here, because it fails both
  // comparisons and the negated test returns 0.
  return static_cast<std::int64_t>(value);
}

// Returns a claim by any instance, this one included; callers compare the id themselves. Any
// exception counts as no lock.
std::optional<ProjectLock> readAny(FsLike& fs, const std::string& projectDir) {
  try {
    const Json j = Json::parse(fs.readTextFile(lockPath(projectDir)));
    if (!j.is_object() || !j.contains("instance") || !j["instance"].is_string())
      return std::nullopt;
    ProjectLock lock;
    lock.instance = j["instance"].get<std::string>();
    if (j.contains("at") && j["at"].is_number()) lock.at = stampTime(j["at"]);
    return lock;
  } catch (...) {
    // A damaged byte must not lock anyone out of a project.
    return std::nullopt;
  }
}

void stamp(FsLike& fs, const std::string& projectDir, std::int64_t now) {
  try {
    // A project folder that vanished while open (an unmounted drive) is never re-created by a
    // heartbeat: that would leave an orphan folder and let the autosave write into it.
    if (!fs.exists(projectDir)) return;
    fs.mkdir(joinPath({projectDir, "internals"}));
    Json j = Json::object();
    j["instance"] = lockInstanceId();
    j["at"] = now;
    fs.writeTextFile(lockPath(projectDir), j.dump());
  } catch (...) {
  }
}

// Cancelling the timer cannot stop a beat that has already fired; erasing the entry does, since
// stillBeating() then fails.
void stopBeat(const std::string& key) {
  auto& beats = heartbeats();
  auto it = beats.find(key);
  if (it == beats.end()) return;
  projectRuntime().clock->cancel(it->second.timer);
  beats.erase(it);
}

Task<Unit> beatOnce(std::shared_ptr<FsLike> fs, std::string projectDir, std::uint64_t generation);

// Arms a single shot. The next one is armed by beatOnce() after its write, so beats of one claim
// do not pile up on a slow drive. The map entry must already exist with its generation.
void scheduleBeat(std::shared_ptr<FsLike> fs, const std::string& projectDir,
                  std::uint64_t generation) {
  const std::string key = folderKey(projectDir);
  heartbeats()[key].timer =
      projectRuntime().clock->callAfter(HEARTBEAT_MS, [fs, projectDir, generation] {
        try {
          withProjectLock<Unit>(lockKey(projectDir), [fs, projectDir, generation] {
            return beatOnce(fs, projectDir, generation);
          });
        } catch (...) {
        }
      });
}

bool stillBeating(const std::string& key, std::uint64_t generation) {
  auto it = heartbeats().find(key);
  return it != heartbeats().end() && it->second.generation == generation;
}

Task<Unit> beatOnce(std::shared_ptr<FsLike> fs, std::string projectDir, std::uint64_t generation) {
  const std::string key = folderKey(projectDir);
  if (!stillBeating(key, generation)) co_return Unit{};
  auto& rt = projectRuntime();
  auto read = [fs, projectDir] { return readAny(*fs, projectDir); };
  auto current = co_await rt.files.run(std::move(read));
  // A release or a new claim may have run while the read was pending, so the check is repeated
  // after each wait.
  if (!stillBeating(key, generation)) co_return Unit{};
  // A missing or unreadable file does not stop the beat; the claim is simply written again.
  if (current && current->instance != lockInstanceId()) {
    // Another editor took the project over; its claim must not be overwritten.
    stopBeat(key);
    co_return Unit{};
  }
  const auto now = rt.clock->nowMs();
  auto write = [fs, projectDir, now] { stamp(*fs, projectDir, now); };
  co_await rt.files.run(std::move(write));
  // Without this check, a release made during the write would be followed by a new timer for a
  // closed project.
  if (stillBeating(key, generation)) scheduleBeat(fs, projectDir, generation);
  co_return Unit{};
}

// Overwrites whatever claim is there, even a foreign one, so a caller that wants to warn must read
// the lock before claiming.
Task<Unit> claimWork(std::shared_ptr<FsLike> fs, std::string projectDir, std::int64_t now) {
  auto write = [fs, projectDir, now] { stamp(*fs, projectDir, now); };
  co_await projectRuntime().files.run(std::move(write));
  co_return Unit{};
}

// Reads and removes within one pool job. A lock that is missing or cannot be parsed is left alone,
// as its owner is unknown.
Task<Unit> releaseWork(std::shared_ptr<FsLike> fs, std::string projectDir) {
  auto remove = [fs, projectDir] {
    auto current = readAny(*fs, projectDir);
    // Releasing a lock another machine has since taken would give it a false all-clear.
    if (!current || current->instance != lockInstanceId()) return;
    try {
      if (fs->supports(FsOp::Remove)) fs->remove(lockPath(projectDir));
    } catch (...) {
    }
  };
  co_await projectRuntime().files.run(std::move(remove));
  co_return Unit{};
}

// onSettled() fires for success and failure alike, so the returned Future never carries an error.
Future<Unit> swallowing(Future<Unit> f) {
  Promise<Unit> p;
  f.onSettled([p]() mutable { p.resolve(Unit{}); });
  return p.future();
}

}  // namespace

const std::string& lockInstanceId() {
  static const std::string id = [] {
    static const char alphabet[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    unsigned char bytes[8];
    // RAND_bytes returns 1 on success; any other result falls back to random_device.
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
      std::random_device rd;
      for (auto& b : bytes) b = static_cast<unsigned char>(rd());
    }
    std::string out;
    // The remainder picks one of the 36 characters: byte 255 gives index 3, the character '3'.
    for (auto b : bytes) out += alphabet[b % 36];
    return out;
  }();
  return id;
}

std::string lockPath(const std::string& projectDir) {
  return joinPath({projectDir, "internals", ".lock"});
}

std::optional<ProjectLock> readProjectLock(FsLike& fs, const std::string& projectDir) {
  auto lock = readAny(fs, projectDir);
  if (!lock || lock->instance == lockInstanceId()) return std::nullopt;
  return lock;
}

std::optional<ProjectLock> foreignProjectLock(FsLike& fs, const std::string& projectDir,
                                              std::optional<std::int64_t> nowMs) {
  auto lock = readProjectLock(fs, projectDir);
  if (!lock) return std::nullopt;
  const auto now = nowMs ? *nowMs : projectRuntime().clock->nowMs();
  // With a limit of 120000 ms, a claim aged 119999 is live and one aged 120000 is not. A stamp
  // slightly ahead of this clock gives a negative age and counts as live.
  if (now - lock->at >= LOCK_LIVE_MS) return std::nullopt;
  return lock;
}

Future<Unit> claimProjectLock(std::shared_ptr<FsLike> fs, const std::string& projectDir) {
  const std::string key = folderKey(projectDir);
  // The old timer goes first, since scheduleBeat() overwrites its id and it could no longer be
  // cancelled. The generation is then stored before the timer is armed.
  stopBeat(key);
  const auto generation = nextGeneration++;
  heartbeats()[key].generation = generation;
  scheduleBeat(fs, projectDir, generation);
  const auto now = projectRuntime().clock->nowMs();
  try {
    return swallowing(withProjectLock<Unit>(
        lockKey(projectDir), [fs, projectDir, now] { return claimWork(fs, projectDir, now); }));
  } catch (...) {
    return resolvedFuture(Unit{});
  }
}

Future<Unit> releaseProjectLock(std::shared_ptr<FsLike> fs, const std::string& projectDir) {
  // Must precede the queued removal: a beat waiting its turn then finds no entry and writes
  // nothing, while one already writing is ahead in the same queue.
  stopBeat(folderKey(projectDir));
  try {
    return swallowing(withProjectLock<Unit>(
        lockKey(projectDir), [fs, projectDir] { return releaseWork(fs, projectDir); }));
  } catch (...) {
    return resolvedFuture(Unit{});
  }
}

bool projectLockBeating(const std::string& projectDir) {
  return heartbeats().count(folderKey(projectDir)) > 0;
}

}  // namespace rk::project

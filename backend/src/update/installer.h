// Installing an update: the package is spooled to a temporary file and its signature verified
// before anything is unpacked; the new tree is unpacked beside the running one, swapped in with
// one rename, and the new program started with this run's start-up arguments. The previous tree
// is kept until the new program confirms a healthy start (update/health.h) within a time limit;
// when it exits first or stays silent, it is stopped, the previous tree swapped back and the
// failure reported, and this process (still running) carries on. Any failure leaves the
// installed tree as it was.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "lib/abort_signal.h"
#include "update/manifest.h"

namespace rk::update {

struct InstalledTree {
  std::filesystem::path folder;   // the folder that holds the running program
  std::string program;            // the program's file name in it
  std::vector<std::string> args;  // the start-up arguments, without the program's own path
};

// This process's own tree and arguments, from /proc/self.
InstalledTree runningTree();

// How the running program hands over to the new one.
struct HandOver {
  // Lets go of what the new program takes over (the MCP port) just before it starts.
  std::function<void()> release;
  // Takes it back after a rollback, when this program stays.
  std::function<void()> resume;
  // How long the new program has to confirm its start.
  std::chrono::milliseconds healthLimit{60'000};
};

// "The new version did not start properly, so the previous version was restored."
extern const char* const FAILED_START;

// Downloads, verifies, unpacks, swaps, starts and waits for the new program's healthy start;
// answers its process id, and the caller then ends this process. Throws UpdateError with the
// installed tree as it was (FAILED_START when the new program started but did not confirm).
pid_t downloadAndInstall(const UpdaterSettings& settings, const UpdateRecord& record,
                         const InstalledTree& tree, AbortSignal* signal = nullptr,
                         const HandOver& handOver = {});

// For a program whose start failed before it confirmed (a fatal start-up error): when an update
// started it and the installer is gone, so nobody else can roll back, puts the previous tree back
// and starts it with this run's arguments; the failed tree is removed. Answers whether it did;
// never throws.
bool rollBackFailedStart();

// "Not Found" for 404; "<unknown status code>" for a code without a standard phrase.
std::string reasonPhrase(int status);

}  // namespace rk::update

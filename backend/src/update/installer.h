// Installing an update: the package is spooled to a temporary file and its signature verified
// before anything is unpacked; the new tree is unpacked beside the running one, swapped in with
// one rename, and the new program started with this run's start-up arguments. Any failure
// before the new program starts leaves the installed tree as it was.
#pragma once
#include <sys/types.h>

#include <filesystem>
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

// Downloads, verifies, unpacks, swaps and starts; answers the started program's process id. The
// caller then ends this process. Throws UpdateError (the installed tree untouched).
pid_t downloadAndInstall(const UpdaterSettings& settings, const UpdateRecord& record,
                         const InstalledTree& tree, AbortSignal* signal = nullptr);

// "Not Found" for 404; "<unknown status code>" for a code without a standard phrase.
std::string reasonPhrase(int status);

}  // namespace rk::update

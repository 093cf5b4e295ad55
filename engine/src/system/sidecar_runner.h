// SidecarCommandRunner: runs the helper programs from `binaries/` beside the executable, by
// argument vector in their own process group with the environment the editor writes for them
// (helper_env.h), and kills the whole tree when the run is aborted.
// Blocking and stateless: call it from the worker pool (runOnPool).
#pragma once
#include <filesystem>

#include "system/command.h"

namespace rk {

class SidecarCommandRunner : public CommandRunner {
 public:
  // installDir holds `binaries/` and `resources/`; by default the executable's folder.
  explicit SidecarCommandRunner(std::filesystem::path installDir = {});

  CommandResult run(const std::string& program, const std::vector<std::string>& args,
                    const RunOptions& options = {}) override;

  const std::filesystem::path& installDir() const { return installDir_; }

 private:
  std::filesystem::path installDir_;
};

}  // namespace rk

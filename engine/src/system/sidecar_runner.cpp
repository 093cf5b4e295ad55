#include "system/sidecar_runner.h"

#include <sys/stat.h>
#include <unistd.h>

#include <iostream>

#include "lib/process.h"
#include "lib/utf8.h"
#include "native/native.h"
#include "system/helper_env.h"
#include "system/sidecar.h"

namespace rk {

namespace {

CommandResult failed(std::string err) {
  return CommandResult{-1, "", std::move(err)};
}

bool isExecutableFile(const std::filesystem::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

}  // namespace

SidecarCommandRunner::SidecarCommandRunner(std::filesystem::path installDir)
    : installDir_(installDir.empty() ? executableDir() : std::move(installDir)) {}

CommandResult SidecarCommandRunner::run(const std::string& program,
                                        const std::vector<std::string>& args,
                                        const RunOptions& options) {
  if (options.signal && options.signal->aborted()) return failed("cancelled");
  ProcessSpec spec;
  try {
    const SidecarResolution resolution = resolveSidecar(program);
    // Only the packaged helpers may run, as the packaged configuration grants.
    if (!resolution.sidecar) throw std::runtime_error("program not allowed: " + program);
    const auto binary = installDir_ / resolution.path;
    if (!isExecutableFile(binary))
      throw std::runtime_error("program not found: " + binary.string());
    spec.program = binary.string();
    spec.env = helperEnvironment();
    if (program == BROWSER_BIN) {
      // The helper is a script host: its script comes first, and the caller's cwd is not used.
      spec.args.push_back((installDir_ / "resources" / "reelkite-browser.mjs").string());
    } else if (program != "whisper-cli") {
      // whisper-cli finds its libraries without a working folder here.
      spec.cwd = options.cwd;
    }
    spec.args.insert(spec.args.end(), args.begin(), args.end());
    if (options.launchThrough) {
      std::vector<std::string> line = options.launchThrough(spec.program, spec.args);
      if (line.empty()) throw std::runtime_error("empty launcher command");
      spec.program = line.front();
      spec.args.assign(line.begin() + 1, line.end());
    }
  } catch (const std::exception& e) {
    return failed("command failed to run (" + program + "): " + e.what());
  }

  Utf8StreamDecoder live;
  OutputSink sink;
  if (options.onStdout) {
    sink = [&](std::string_view chunk) {
      std::string text = live.feed(chunk);
      if (!text.empty()) options.onStdout(text);
    };
  }
  // The tree goes first, while the child still exists to find its descendants from: a helper
  // that re-starts itself would otherwise let a cancelled job finish.
  TreeKiller killTree = [&program](pid_t pid) {
    try {
      native::kill_process_tree(static_cast<std::uint32_t>(pid));
    } catch (const std::exception& e) {
      std::cerr << "[shell] could not kill " << program << " (pid " << pid
                << ") on Stop \xE2\x80\x94 it keeps running: " << e.what() << std::endl;
    }
  };

  try {
    ProcessOutcome outcome = runProcess(spec, options.signal, sink, killTree);
    if (outcome.end == ProcessOutcome::End::Cancelled) {
      return CommandResult{-1, decodeUtf8Lenient(outcome.out), "cancelled"};
    }
    return CommandResult{outcome.end == ProcessOutcome::End::Exited ? outcome.exitCode : -1,
                         decodeUtf8Lenient(outcome.out), decodeUtf8Lenient(outcome.err)};
  } catch (const SpawnError& e) {
    return failed(std::string("spawn failed: ") + e.what());
  } catch (const std::exception& e) {
    return failed(std::string("command error: ") + e.what());
  }
}

}  // namespace rk

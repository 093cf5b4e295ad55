/*
 * Builds the bubblewrap command line that runs a program with read-only inputs, one writable
 * scratch folder and no network, and finds out whether that works on this machine. confineTo wraps
 * confinedCommand in a function that rewrites a program and its arguments into the confined form.
 * unavailableReason caches the verdict of a trial run built by the same confinedCommand, so the
 * trial exercises the same options as real runs.
 */
#include "tools/production/ffmpeg_sandbox.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "lib/process.h"

namespace rk::tools::sandbox {

namespace fs = std::filesystem;

namespace {

// Guards the three variables below. It is not recursive, and probe takes it through launcher, so
// probe must be called with it released.
std::mutex stateMutex;
std::string launcherOverride;  // tests only
bool overridden = false;
// The outer optional is empty until the first check; the inner one is empty when the sandbox works
// and holds the reason when it does not.
std::optional<std::optional<std::string>> checked;  // the cached answer of unavailableReason

const char* const UNAVAILABLE =
    "run_ffmpeg is not available on this machine: it could not start ffmpeg in the sandbox that "
    "keeps it to its inputs and output (install bubblewrap, and allow user namespaces when not "
    "running as root).";

// Folders can pass the X_OK test too, hence the second condition.
bool executable(const fs::path& p) {
  return ::access(p.c_str(), X_OK) == 0 && fs::is_regular_file(p);
}

// bubblewrap from the system folders first, then from PATH.
std::string findLauncher() {
  for (const char* fixed : {"/usr/bin/bwrap", "/bin/bwrap"}) {
    if (executable(fixed)) return fixed;
  }
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    // Empty and relative PATH entries are skipped, since they would depend on the current folder.
    if (!dir.empty() && dir[0] == '/' && executable(fs::path(dir) / "bwrap"))
      return (fs::path(dir) / "bwrap").string();
  }
  return {};
}

std::string launcher() {
  std::lock_guard lock(stateMutex);
  return overridden ? launcherOverride : findLauncher();
}

fs::path canonicalOr(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::canonical(p, ec);
  return ec ? p : c;
}

// A plain text prefix test, so root needs its trailing slash: "/usr" would also match
// "/usrlocal/x".
bool under(const fs::path& p, const std::string& root) {
  return p.string().rfind(root, 0) == 0;
}

std::optional<std::string> probe() {
  const std::string bwrap = launcher();
  if (bwrap.empty() || !executable(bwrap)) return std::string(UNAVAILABLE);
  const fs::path truth = executable("/usr/bin/true") ? "/usr/bin/true" : "/bin/true";
  std::string scratch = (fs::temp_directory_path() / "rk-sandbox-XXXXXX").string();
  // mkdtemp fills in the XXXXXX in place. The folder must really exist, because the command line
  // binds it and changes into it.
  if (!::mkdtemp(scratch.data())) return std::string(UNAVAILABLE);
  ProcessSpec spec;
  spec.program = bwrap;
  const auto line = confinedCommand(bwrap, truth.string(), {}, {}, scratch);
  // The first element is the launcher itself, which is already in spec.program.
  spec.args.assign(line.begin() + 1, line.end());
  bool ok = false;
  try {
    ok = runProcess(spec).exitCode == 0;
  } catch (const std::exception&) {
    ok = false;
  }
  std::error_code ec;
  // The error_code form keeps a failed cleanup from throwing and hiding the verdict.
  fs::remove_all(scratch, ec);
  if (!ok) return std::string(UNAVAILABLE);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> unavailableReason() {
  {
    std::lock_guard lock(stateMutex);
    if (checked) return *checked;
  }
  // Runs unlocked, so two early callers may both probe. A failure is cached as well: installing
  // bubblewrap later goes unnoticed until the process restarts.
  auto answer = probe();
  std::lock_guard lock(stateMutex);
  checked = answer;
  return answer;
}

std::vector<std::string> confinedCommand(const std::string& launcher, const std::string& program,
                                         const std::vector<std::string>& args,
                                         const std::vector<std::string>& inputs,
                                         const std::string& scratch) {
  std::vector<std::string> line = {launcher,
                                   // No network, no view of other processes, no shared memory;
                                   // gone when the editor is, and no terminal to type into.
                                   "--unshare-all", "--die-with-parent", "--new-session",
                                   "--cap-drop", "ALL",
                                   // Nothing of the editor's environment (FFREPORT included).
                                   "--clearenv", "--setenv", "PATH", "/usr/bin:/bin", "--setenv",
                                   "HOME", scratch, "--ro-bind", "/usr", "/usr"};
  // Merged-/usr systems link these into /usr; older layouts keep real folders.
  for (const char* top : {"/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"}) {
    std::error_code ec;
    if (fs::is_symlink(top, ec)) {
      // Recreates the link with its own target text, so it resolves inside the sandbox to the /usr
      // bound above.
      line.insert(line.end(), {"--symlink", fs::read_symlink(top, ec).string(), top});
    } else if (fs::is_directory(top, ec)) {
      line.insert(line.end(), {"--ro-bind", top, top});
    }
  }
  // What the dynamic loader and the font machinery read.
  for (const char* etc : {"/etc/ld.so.cache", "/etc/ld.so.conf", "/etc/ld.so.conf.d",
                          "/etc/alternatives", "/etc/fonts", "/var/cache/fontconfig"}) {
    // The "try" form skips a missing source, where --ro-bind would make the launch fail.
    line.insert(line.end(), {"--ro-bind-try", etc, etc});
  }
  // Mounts are applied in order, so /tmp must come before the inputs and scratch; placed later, it
  // would cover any of them that live under /tmp.
  line.insert(line.end(), {"--proc", "/proc", "--dev", "/dev", "--tmpfs", "/tmp"});
  // A helper shipped beside the editor rather than in /usr: its folder and libraries, read-only.
  const fs::path real = canonicalOr(program);
  if (!under(real, "/usr/")) {
    // For /opt/app/bin/ffmpeg this binds /opt/app/bin and, if present, /opt/app/lib.
    const std::string folder = real.parent_path().string();
    const std::string libs = (real.parent_path().parent_path() / "lib").string();
    line.insert(line.end(), {"--ro-bind", folder, folder, "--ro-bind-try", libs, libs});
  }
  for (const auto& input : inputs) line.insert(line.end(), {"--ro-bind", input, input});
  // The resolved path is run because a link to it might not exist inside. "--" ends the launcher's
  // own options, leaving the rest to the program.
  line.insert(line.end(), {"--bind", scratch, scratch, "--chdir", scratch, "--", real.string()});
  line.insert(line.end(), args.begin(), args.end());
  return line;
}

std::function<std::vector<std::string>(const std::string&, const std::vector<std::string>&)>
confineTo(std::vector<std::string> inputs, std::string scratch) {
  // The function owns its copies of inputs and scratch, so it may outlive the caller's. It looks
  // the launcher up on each call and throws when there is none, rather than running the program
  // unconfined.
  return [inputs = std::move(inputs), scratch = std::move(scratch)](
             const std::string& program, const std::vector<std::string>& args) {
    const std::string bwrap = launcher();
    if (bwrap.empty()) throw std::runtime_error("no sandbox launcher (bwrap) found");
    return confinedCommand(bwrap, program, args, inputs, scratch);
  };
}

void useLauncherForTests(const std::string& path) {
  std::lock_guard lock(stateMutex);
  overridden = !path.empty();
  launcherOverride = path;
  // Forgets the cached verdict so the next check probes with the new launcher; an empty path goes
  // back to the normal search.
  checked.reset();
}

}  // namespace rk::tools::sandbox

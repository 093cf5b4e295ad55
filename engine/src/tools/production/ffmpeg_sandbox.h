// The sandbox the model's own ffmpeg command runs in. Argument checks can never keep pace with
// everything ffmpeg can open or write by name, so the process itself is confined: a private mount
// namespace (bubblewrap) in which only the system's programs and libraries, the inputs (read-only)
// and one scratch folder exist, with no network, a private /tmp and an empty environment. Whatever
// the arguments say, ffmpeg can read nothing else and write nowhere else.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace rk::tools::sandbox {

// Null when commands can be confined on this machine (checked once per process by starting a
// trivial program in the sandbox), else the one sentence run_ffmpeg refuses with.
std::optional<std::string> unavailableReason();

// The launcher's command line around `program args`: the program's own folder and the system's
// libraries and fonts read-only, `inputs` read-only at their own paths, `scratch` writable and
// the working folder. `launcher` is the bubblewrap binary.
std::vector<std::string> confinedCommand(const std::string& launcher, const std::string& program,
                                         const std::vector<std::string>& args,
                                         const std::vector<std::string>& inputs,
                                         const std::string& scratch);

// A RunOptions::launchThrough that confines the helper as confinedCommand does. Throws when no
// launcher was found.
std::function<std::vector<std::string>(const std::string&, const std::vector<std::string>&)>
confineTo(std::vector<std::string> inputs, std::string scratch);

// Tests only: uses this launcher path instead of the one found on the system (a missing path
// makes the sandbox unavailable) and forgets the earlier check; empty goes back to the system's.
void useLauncherForTests(const std::string& path);

}  // namespace rk::tools::sandbox

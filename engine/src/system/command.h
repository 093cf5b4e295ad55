// The helper-program runner contract: every call to ffmpeg, ffprobe, yt-dlp, whisper-cli and the
// browser helper goes through a CommandRunner, which never throws: a program that cannot start,
// fails or is cancelled answers code -1 with a readable stderr. Tools judge success by code 0 and
// report stderrExcerpt of the rest.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/abort_signal.h"
#include "lib/json.h"
#include "lib/runtime.h"

namespace rk {

struct CommandResult {
  int code = -1;       // -1 when the program could not run, was cancelled or was killed by a signal
  std::string stdout;  // decoded output
  std::string stderr;  // decoded error output
};

struct RunOptions {
  // When it aborts, the program is killed with its whole process tree and the answer's stderr
  // is "cancelled". The caller keeps it alive for the run.
  AbortSignal* signal = nullptr;
  std::optional<std::string> cwd;
  // Decoded output as it arrives, on the thread that runs the command; exceptions are swallowed.
  std::function<void(const std::string&)> onStdout;
  // Starts the helper through another program (a sandbox launcher): given the resolved helper's
  // path and arguments, answers the whole command line that runs instead, its program first. A
  // throw fails the call without running anything.
  std::function<std::vector<std::string>(const std::string& program,
                                         const std::vector<std::string>& args)>
      launchThrough = {};
};

class CommandRunner {
 public:
  virtual ~CommandRunner() = default;
  virtual CommandResult run(const std::string& program, const std::vector<std::string>& args,
                            const RunOptions& options = {}) = 0;
};

// Runs a command on the worker pool and resumes the awaiting coroutine with its result.
inline Task<CommandResult> runOnPool(WorkerPool& pool, CommandRunner& runner, std::string program,
                                     std::vector<std::string> args, RunOptions options = {}) {
  co_return co_await pool.offload(
      [&runner, program = std::move(program), args = std::move(args),
       options = std::move(options)] { return runner.run(program, args, options); });
}

// A failed program's error output cut to `max` characters keeping both ends: the first
// ceil(0.6 * max), a line "…[<n> chars elided]…", and the rest from the end. ffmpeg names the cause
// on its first lines and then floods; other helpers put their summary last.
std::string stderrExcerpt(std::string_view text, std::size_t max = 1500);

// Captured output as text: bytes are decoded as UTF-8 with invalid sequences as U+FFFD.
std::string decodeCommandOutput(std::string_view bytes);
// Any JSON shape of captured output: a text unchanged, null as "", a list of byte values decoded,
// anything else as its JSON text.
std::string decodeCommandOutput(const Json& out);

}  // namespace rk

/*
 * Turns each log record into one line, written to standard error and then to the log file if one
 * is attached. installHostLogger hands record to the log facade; logAlsoTo opens the file later
 * and puts its descriptor into the shared Sinks. Both take the same mutex there, so the descriptor
 * is not replaced while a line is being written to it.
 */
#include "lib/startup/host_logger.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>

#include "lib/commands/host_log.h"
#include "lib/system_error.h"
#include "lib/unique_fd.h"

namespace rk::host {
namespace {

// Compared only when logAlsoTo opens the file: exactly 1048576 bytes is still appended to, and a
// running log may grow past it.
constexpr std::uintmax_t kLogFileLimit = 1 << 20;

struct Sinks {
  std::mutex mu;
  UniqueFd file;
};

Sinks& sinks() {
  static Sinks* all = new Sinks;  // outlives threads that log during exit
  return *all;
}

const char* levelName(log::Level level) {
  switch (level) {
    case log::Level::Error:
      return "error";
    case log::Level::Warn:
      return "warn";
    default:
      return "info";
  }
}

// One write per line, so lines of two threads never interleave; a failed write is dropped (the
// log has nowhere to report its own failure).
void writeLine(int fd, const std::string& line) {
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // Zero ends the loop too, since no progress would otherwise repeat forever.
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

void record(const log::Record& r) {
  const std::string text = std::string(levelName(r.level)) + " " + r.target + ": " + r.message;
  writeLine(STDERR_FILENO, "reelkite: " + text + "\n");
  Sinks& s = sinks();
  std::lock_guard lock(s.mu);
  if (!s.file.valid()) return;
  char stamp[32] = "";
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  // If the time cannot be converted, the stamp stays empty and the line is still written.
  if (gmtime_r(&now, &utc)) std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
  writeLine(s.file.get(), std::string(stamp) + " " + text + "\n");
}

}  // namespace

void installHostLogger() {
  log::setLogger(record, log::Level::Info);
}

void logAlsoTo(const std::filesystem::path& file) {
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  // This call resets ec, so the test below sees only its own result: a file that does not exist
  // yet sets ec, and the size it then returns is not used.
  const auto size = std::filesystem::file_size(file, ec);
  const int truncate = !ec && size > kLogFileLimit ? O_TRUNC : 0;
  UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | truncate, 0600));
  if (!fd.valid()) {
    writeLine(STDERR_FILENO, "reelkite: the log file " + file.string() +
                                 " could not be opened: " + systemErrorText(errno) + "\n");
    return;
  }
  // Taken only after the open succeeded, so a failed one leaves the current sink as it was.
  std::lock_guard lock(sinks().mu);
  sinks().file = std::move(fd);
}

}  // namespace rk::host

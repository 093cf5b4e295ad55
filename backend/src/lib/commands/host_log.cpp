/*
 * Keeps the process's one logger and fills message templates for it. The mutex guards the logger
 * pointer, while the level is atomic so that enabled() can refuse a record without locking.
 * write() formats and calls the logger outside the lock.
 */
#include "lib/commands/host_log.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace rk::host::log {
namespace {

std::atomic<int> maxLevel{static_cast<int>(Level::Off)};
std::mutex loggerMutex;
std::shared_ptr<Logger> installed;

}  // namespace

void setLogger(Logger logger, Level level) {
  std::lock_guard lock(loggerMutex);
  installed = std::make_shared<Logger>(std::move(logger));
  maxLevel.store(static_cast<int>(level));
}

void clearLogger() {
  std::lock_guard lock(loggerMutex);
  maxLevel.store(static_cast<int>(Level::Off));
  installed.reset();
}

bool enabled(Level level) {
  return level != Level::Off && static_cast<int>(level) <= maxLevel.load();
}

// "{}" has its own counter, which "{N}" doesn't move: "{} {0} {}" with a and b gives "a a b". A
// placeholder past the last argument vanishes, and one with other text, such as "{x}", is copied
// as it stands.
std::string formatTemplate(std::string_view pattern, const std::vector<std::string>& args) {
  std::string out;
  std::size_t next = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    if ((c == '{' || c == '}') && i + 1 < pattern.size() && pattern[i + 1] == c) {
      out += c;
      ++i;
      continue;
    }
    if (c == '{') {
      std::size_t close = pattern.find('}', i);
      if (close != std::string_view::npos) {
        std::string_view inside = pattern.substr(i + 1, close - i - 1);
        std::size_t index = next;
        bool positional = !inside.empty();
        if (positional) {
          index = 0;
          for (char d : inside) {
            if (d < '0' || d > '9') {
              positional = false;
              break;
            }
            index = index * 10 + static_cast<std::size_t>(d - '0');
          }
        }
        if (inside.empty() || positional) {
          if (inside.empty()) ++next;
          if (index < args.size()) out += args[index];
          i = close;
          continue;
        }
      }
    }
    out += c;
  }
  return out;
}

void write(Level level, std::string_view target, std::string_view pattern,
           std::initializer_list<std::string_view> args) {
  // The shared copy keeps the logger alive if another thread replaces or clears it during the
  // call, and lets a logger log without deadlocking. A call under way may therefore finish after
  // clearLogger() returns.
  std::shared_ptr<Logger> logger;
  {
    std::lock_guard lock(loggerMutex);
    logger = installed;
  }
  if (!logger || !enabled(level)) return;
  std::vector<std::string> values(args.begin(), args.end());
  (*logger)(Record{level, std::string(target), formatTemplate(pattern, values)});
}

}  // namespace rk::host::log

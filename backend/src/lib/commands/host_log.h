// The host's leveled log facade. Records carry a level, a target and a message made from a
// template ("moved project data from {} to {}") and its arguments. Until a logger is installed
// the maximum level is off and every record is dropped before it is formatted.
#pragma once
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace rk::host::log {

// The target of the host library's records.
inline constexpr const char* TARGET = "reelkite_lib";

enum class Level { Off = 0, Error = 1, Warn = 2, Info = 3 };

struct Record {
  Level level;
  std::string target;
  std::string message;
};

using Logger = std::function<void(const Record&)>;

// Installs the one logger, receiving records up to maxLevel; replaces an earlier one.
void setLogger(Logger logger, Level maxLevel = Level::Info);
// Removes the logger: the maximum level is off again.
void clearLogger();
bool enabled(Level level);

// Fills "{}" (next argument) and "{N}" (argument N) placeholders; "{{" and "}}" are braces.
std::string formatTemplate(std::string_view pattern, const std::vector<std::string>& args);

void write(Level level, std::string_view target, std::string_view pattern,
           std::initializer_list<std::string_view> args);

inline void error(std::string_view target, std::string_view pattern,
                  std::initializer_list<std::string_view> args = {}) {
  if (enabled(Level::Error)) write(Level::Error, target, pattern, args);
}
inline void warn(std::string_view target, std::string_view pattern,
                 std::initializer_list<std::string_view> args = {}) {
  if (enabled(Level::Warn)) write(Level::Warn, target, pattern, args);
}
inline void info(std::string_view target, std::string_view pattern,
                 std::initializer_list<std::string_view> args = {}) {
  if (enabled(Level::Info)) write(Level::Info, target, pattern, args);
}

}  // namespace rk::host::log

/*
 * Walks the arguments from left to right, filling in StartupOptions over their defaults, and stops
 * at the first one it cannot follow. A repeated port option overrides the earlier one.
 */
#include "lib/startup/options.h"

#include <charconv>

namespace rk::host {

namespace {

bool parsePort(const std::string& text, std::uint16_t& port) {
  unsigned value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be digits: "80x" stops before its end, and "" or "-1" does not parse. The
  // wider type lets 65536 be refused instead of wrapping to 0.
  if (error != std::errc() || end != text.data() + text.size() || value < 1 || value > 65535) {
    return false;
  }
  port = static_cast<std::uint16_t>(value);
  return true;
}

}  // namespace

std::variant<StartupOptions, OptionsError> parseStartupOptions(std::span<const std::string> args) {
  StartupOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--no-window") {
      options.noWindow = true;
    } else if (arg == "--mcp-port" || arg.starts_with("--mcp-port=")) {
      std::string value;
      if (arg == "--mcp-port") {
        if (i + 1 >= args.size()) return OptionsError{"--mcp-port needs a port number"};
        // Takes the next argument whatever it is, so "--mcp-port --no-window" fails as a bad port.
        value = args[++i];
      } else {
        value = arg.substr(std::string_view("--mcp-port=").size());
      }
      if (!parsePort(value, options.mcpPort)) {
        return OptionsError{"--mcp-port takes a port from 1 to 65535, not \"" + value + "\""};
      }
    } else {
      return OptionsError{"unknown option \"" + arg +
                          "\" (usage: reelkite [--no-window] [--mcp-port <n>])"};
    }
  }
  return options;
}

}  // namespace rk::host

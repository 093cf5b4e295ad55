// The command line of the reelkite executable.
//
//   reelkite [--no-window] [--mcp-port <n>]
//
// --no-window runs everything but the window and prints the UI address on standard output;
// --mcp-port sets the MCP server's port (19787 unless given).
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <variant>

namespace rk::host {

inline constexpr std::uint16_t kDefaultMcpPort = 19787;

struct StartupOptions {
  bool noWindow = false;
  std::uint16_t mcpPort = kDefaultMcpPort;
};

// A command line that cannot be followed: the sentence to print.
struct OptionsError {
  std::string message;
};

// Parses the arguments after the program name. Nothing is ignored: an unknown flag, a missing
// value or a port outside 1..65535 is an error.
std::variant<StartupOptions, OptionsError> parseStartupOptions(std::span<const std::string> args);

}  // namespace rk::host

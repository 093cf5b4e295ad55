// The connector bundle a desktop MCP client installs must reach the port this program's MCP server
// uses. The bundle the build packs names the default port in its manifest
// (server.mcp_config.env.REELKITE_MCP_PORT); a program started on another port hands over a copy
// of it whose manifest names that port instead, everything else byte for byte the same.
#pragma once
#include <cstdint>
#include <filesystem>

namespace rk::host::commands {

inline constexpr const char* BUNDLE_FILE_NAME = "reelkite.mcpb";

// The bundle to hand over for `port`: `shipped` itself when its manifest names that port, else a
// copy written (anew) as `folder`/reelkite.mcpb. Throws std::runtime_error with a sentence when the
// shipped bundle cannot be read or the copy cannot be written.
std::filesystem::path connectorBundleFor(const std::filesystem::path& shipped, std::uint16_t port,
                                         const std::filesystem::path& folder);

}  // namespace rk::host::commands

// The JSON-RPC 2.0 layer of the loopback MCP server: answers the protocol's own methods, relays
// tool listing and tool calls to the page as `tavro://mcp-request` events and waits for the
// page's `mcp_reply`, and turns a client's cancellation into `tavro://mcp-cancel`.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "lib/json.h"
#include "mcp/mcp_app.h"
#include "mcp/mcp_state.h"

namespace rk::mcp {

inline constexpr const char* PROTOCOL_VERSION = "2025-06-18";
inline constexpr const char* SERVER_NAME = "reelkite";
inline constexpr const char* SERVER_VERSION = "0.12.1";
extern const char* const DEFAULT_INSTRUCTIONS;
// What a relay answers once the program is ending: the page will answer nothing any more.
inline constexpr const char* EDITOR_CLOSING =
    "the editor is closing, so this call was not run to its end; retry once it has started again";

inline constexpr int METHOD_NOT_FOUND = -32601;
inline constexpr int INTERNAL_ERROR = -32603;
inline constexpr int PARSE_ERROR = -32700;

// Response objects, members in name order.
Json resultResponse(const Json& id, Json result);
Json errorResponse(const Json& id, int code, const std::string& message);

// Handles one message of the session `session`; answers a response for a request (a message with
// "id") and nothing for a notification. A relayed request holds the calling thread until the page
// answers, the client cancels, or app.relayWait passes. The message is taken whole: its params
// travel on to the page without being copied, so a large call costs its size once.
std::optional<Json> handle_jsonrpc(const McpApp& app, const McpState& state, Json message,
                                   const std::string& session);

// The page's answer to relayed request `id`; dropped when nothing waits for it.
void mcp_reply(const McpState& state, std::uint64_t id, Json payload);
// Replaces the instructions that initialize sends.
void mcp_set_instructions(const McpState& state, std::string text);

}  // namespace rk::mcp

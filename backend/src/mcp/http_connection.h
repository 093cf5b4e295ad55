// One connection of the loopback MCP server: a minimal HTTP/1.1 exchange of our own over a plain
// blocking socket. Exactly one request is read (request line, headers, a body of the announced
// length), held against the Origin rule and the path, routed on its method, answered once with
// JSON (or nothing), and the connection is closed. No keep-alive, no event stream, no chunking.
#pragma once
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/json.h"
#include "lib/unique_fd.h"
#include "mcp/mcp_app.h"
#include "mcp/mcp_state.h"

namespace rk::mcp {

using HeaderLines = std::vector<std::pair<std::string, std::string>>;

// Serves one request on `connection` and closes it. Reports nothing: a request that cannot be
// read is closed unanswered.
void handle_connection(UniqueFd connection, McpApp app, McpState state);
// The same on a descriptor the caller keeps and closes.
void serve_connection(int connection, const McpApp& app, const McpState& state);

// The answer to a connection over the server's cap: 503 with a JSON error. Does not close.
void refuse_busy(int connection);

// Writes one complete answer (head, then body) within the given time; failures, and a client
// that does not read it all in time, are dropped. Does not close.
void write_response(int connection, std::uint16_t status, const std::string& reason,
                    const HeaderLines& extraHeaders, const std::string& body,
                    std::chrono::milliseconds within);

// Whether a request carrying this (trimmed) Origin value may be served: only http or https
// origins naming the loopback host (127.0.0.1, localhost or [::1]), with any port.
bool originAllowed(std::string_view origin);

// The announced body length: an optional "+" and decimal digits that fit 64 bits; anything else
// (absent, empty, signed, hex, too large) is 0.
std::uint64_t parseContentLength(std::string_view value);

}  // namespace rk::mcp

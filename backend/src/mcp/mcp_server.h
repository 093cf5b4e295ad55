// Starting, stopping and querying the loopback MCP server, and its accept loop: one accept thread
// per run, one thread per connection. A stop lets the connections being served run to completion;
// only the program's end (mcp_shutdown) cuts them and waits for their threads.
#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "lib/json.h"
#include "lib/unique_fd.h"
#include "mcp/mcp_app.h"
#include "mcp/mcp_state.h"

namespace rk::mcp {

// A start that failed; what() is the sentence the page shows ("could not bind 127.0.0.1:...").
class McpStartError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Binds 127.0.0.1:<port> (19787 when absent) and starts the accept thread; answers the status.
// While running, answers the current status and ignores `port`. Port 0 binds a port the system
// chooses, and that port is the one stored and reported. Throws McpStartError.
Json mcp_start(const McpApp& app, const McpState& state, std::optional<std::uint16_t> port);
// Stops accepting (the accept thread ends on a wake-up connection), forgets every session and
// answers the status. Connections already being served run to completion.
Json mcp_stop(const McpState& state);
// The program's end: stops as mcp_stop does, answers every relay still waiting for the page with
// an error ("the editor is closing") and refuses relays from then on, gives those answers a
// moment to be written, cuts every connection still being served, and waits (up to `within`)
// until no connection thread is serving any more, so none emits into an editor that is being
// taken down. Whether every connection ended in time.
bool mcp_shutdown(const McpState& state,
                  std::chrono::milliseconds within = std::chrono::seconds(10));
Json mcp_status(const McpState& state);

// Runs on the accept thread until, after an accept returns, `running` is found cleared or another
// run than `run` is current.
void accept_loop(UniqueFd listener, McpApp app, McpState state, std::uint64_t run);

}  // namespace rk::mcp

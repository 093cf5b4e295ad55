// The MCP server's shared state: nine parts, each behind its own shared handle, so copies of the
// record handed to the accept thread and to every connection thread see the same parts as the
// instance the host registered. Each guarded part has a lock of its own and no code path holds
// two of them at once; three parts are atomics, and the connection set keeps its own lock.
#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "lib/json.h"
#include "lib/unique_fd.h"
#include "mcp/connection_set.h"
#include "mcp/guarded.h"
#include "mcp/reply_channel.h"

namespace rk::mcp {

inline constexpr std::uint16_t DEFAULT_PORT = 19787;

class McpState {
 public:
  // Empty maps and set, counter 1, not running, port 19787, no instructions, no listener.
  McpState();

  // A record whose other parts are this one's and whose listener is a new, empty cell:
  // the accept thread works with it, so only the commands ever touch the stored socket.
  McpState acceptThreadCopy() const;

  // Takes the next number from the shared counter (internal request ids and session numbers).
  std::uint64_t takeNumber() const { return counter->fetch_add(1); }

  // Internal request id -> the reply slot of the relay waiting for the page's answer.
  std::shared_ptr<Guarded<std::map<std::uint64_t, ReplySender>>> pending;
  // "<session>|<compact JSON id>" -> internal request id, for client cancellations.
  std::shared_ptr<Guarded<std::map<std::string, std::uint64_t>>> cancel_keys;
  // Session ids opened by initialize.
  std::shared_ptr<Guarded<std::set<std::string>>> sessions;
  std::shared_ptr<std::atomic<std::uint64_t>> counter;
  std::shared_ptr<std::atomic<bool>> running;
  std::shared_ptr<std::atomic<std::uint64_t>> port;
  // The page's override of the initialize instructions.
  std::shared_ptr<Guarded<std::optional<std::string>>> instructions;
  // The running server's listening socket (registered instance only).
  std::shared_ptr<Guarded<std::optional<UniqueFd>>> listener;
  // Which run of the server is current: every start and every stop moves it on, and an accept
  // thread serves only while its own run is current, so a stop followed at once by a start (on
  // another port, say) can never leave the old listener serving.
  std::shared_ptr<std::atomic<std::uint64_t>> run;
  // The connections being served, across every run of the server: the cap on connections counts
  // them all, and the program's end cuts them.
  std::shared_ptr<ConnectionSet> connections;
};

// The status record of the server commands; members in name order.
Json mcpStatusJson(std::uint64_t port, bool running);

}  // namespace rk::mcp

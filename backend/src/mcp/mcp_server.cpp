#include "mcp/mcp_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>
#include <vector>

#include "lib/system_error.h"
#include "mcp/http_connection.h"
#include "mcp/jsonrpc.h"

namespace rk::mcp {

namespace {

// How long the program's end lets the answers to relays it has just refused be written.
constexpr std::chrono::milliseconds ANSWER_GRACE{1000};

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// The listening socket on 127.0.0.1:<port>; throws the bind error text.
UniqueFd listenOn(std::uint16_t port) {
  auto fail = [port](int code) {
    return McpStartError("could not bind 127.0.0.1:" + std::to_string(port) + ": " +
                         systemErrorText(code));
  };
  UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket.valid()) throw fail(errno);
  // A restart must not wait out connections of the previous run lingering in TIME_WAIT; a port
  // another socket still listens on is refused all the same.
  int reuse = 1;
  ::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  sockaddr_in address = loopback(port);
  if (::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throw fail(errno);
  }
  if (::listen(socket.get(), 128) != 0) throw fail(errno);
  return socket;
}

std::uint16_t boundPort(int socket, std::uint16_t fallback) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  if (::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size) != 0) return fallback;
  return ntohs(address.sin_port);
}

}  // namespace

Json mcp_start(const McpApp& app, const McpState& state, std::optional<std::uint16_t> port) {
  if (state.running->load()) return mcp_status(state);
  const std::uint16_t requested = port.value_or(DEFAULT_PORT);
  UniqueFd listening = listenOn(requested);
  const std::uint16_t bound = requested == 0 ? boundPort(listening.get(), 0) : requested;

  const std::uint64_t run = state.run->fetch_add(1) + 1;
  state.running->store(true);
  state.port->store(bound);

  UniqueFd duplicate(::fcntl(listening.get(), F_DUPFD_CLOEXEC, 0));
  if (!duplicate.valid()) {
    int code = errno;
    listening.reset();
    state.running->store(false);
    throw McpStartError("could not clone listener: " + systemErrorText(code));
  }

  // With the cell's lock poisoned the socket is not stored and closes on return; the accept
  // thread keeps serving through its duplicate.
  state.listener->with([&](std::optional<UniqueFd>& cell) { cell = std::move(listening); });

  try {
    std::thread(accept_loop, std::move(duplicate), app, state.acceptThreadCopy(), run).detach();
  } catch (const std::system_error& e) {
    state.running->store(false);
    state.listener->with([](std::optional<UniqueFd>& cell) { cell.reset(); });
    throw McpStartError(std::string("could not start the MCP server: ") + e.what());
  }
  return mcpStatusJson(bound, true);
}

Json mcp_stop(const McpState& state) {
  state.running->store(false);
  state.run->fetch_add(1);
  const std::uint64_t port = state.port->load();
  state.listener->with([](std::optional<UniqueFd>& cell) {
    // Shutting the socket down (shared with the accept thread's duplicate) stops it listening at
    // once and wakes a blocked accept, whichever port the server was on.
    if (cell && cell->valid()) ::shutdown(cell->get(), SHUT_RDWR);
    cell.reset();
  });

  // Wakes the accept thread, which finds `running` cleared, ends and releases the port.
  UniqueFd wake(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (wake.valid()) {
    sockaddr_in address = loopback(static_cast<std::uint16_t>(port));
    ::connect(wake.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  wake.reset();

  state.sessions->with([](auto& sessions) { sessions.clear(); });
  return mcpStatusJson(port, false);
}

bool mcp_shutdown(const McpState& state, std::chrono::milliseconds within) {
  mcp_stop(state);
  state.connections->close();
  // Relays check the closed set under this lock before they wait, so none starts waiting after
  // the ones waiting now have been answered.
  std::vector<ReplySender> waiting;
  state.pending->with([&](auto& pending) {
    for (auto& [id, slot] : pending) waiting.push_back(std::move(slot));
    pending.clear();
  });
  for (auto& slot : waiting) {
    if (slot) slot->send(Json{{"__mcpError", EDITOR_CLOSING}});
  }
  // A moment for those answers to be written (loopback clients read them at once); then whatever
  // is still served (a request never completed, a client that does not read) is cut.
  state.connections->waitUntilEmpty(std::min<std::chrono::milliseconds>(within, ANSWER_GRACE));
  state.connections->cut();
  return state.connections->waitUntilEmpty(within);
}

Json mcp_status(const McpState& state) {
  return mcpStatusJson(state.port->load(), state.running->load());
}

void accept_loop(UniqueFd listener, McpApp app, McpState state, std::uint64_t run) {
  const auto serving = [&] { return state.running->load() && state.run->load() == run; };
  for (;;) {
    UniqueFd connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!serving()) break;  // the connection, if any, closes unread
    if (!connection.valid()) {
      if (!serving()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    // Counted in the state's set, which outlives this run: connections a stopped run is still
    // serving keep their places.
    const auto entry = state.connections->enter(connection.get(), app.maxConnections);
    if (entry == ConnectionSet::Entry::Full) {
      // Said without reading the request: the client sees why at once and may retry.
      refuse_busy(connection.get());
      ::shutdown(connection.get(), SHUT_WR);
      continue;
    }
    if (entry == ConnectionSet::Entry::Closed) continue;  // the program is ending
    // The descriptor stays this loop's until its thread has started: without a thread, it leaves
    // the set before it is closed, so the program's end never shuts down a number reused since.
    const int fd = connection.release();
    try {
      std::thread(
          [fd](McpApp a, McpState s) {
            serve_connection(fd, a, s);
            s.connections->leave(fd);
            ::close(fd);
          },
          app, state)
          .detach();
    } catch (const std::system_error&) {
      // No thread for it: the connection closes unanswered and the loop goes on.
      state.connections->leave(fd);
      ::close(fd);
    }
  }
  // Closing the duplicate (with the thread's copies) releases the port.
  listener.reset();
}

}  // namespace rk::mcp

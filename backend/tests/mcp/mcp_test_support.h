// Real-socket helpers for the MCP server tests: a server on a port the system picks, with an event
// bus whose listener each test scripts, and a raw HTTP client that returns the exact bytes.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ipc/ipc.h"
#include "lib/json.h"
#include "mcp/mcp_app.h"
#include "mcp/mcp_server.h"
#include "mcp/mcp_state.h"

namespace rk::mcp::testing {

// Opens a connection to 127.0.0.1:port; -1 on failure.
inline int connectTo(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // On success the caller owns the descriptor and has to close it.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  // Limits each receive to 10 seconds, so a server that never closes makes a test fail instead of
  // hanging it.
  timeval wait{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  return fd;
}

inline std::string readToEnd(int fd) {
  std::string out;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    // End of stream, an error and the receive time-out all end the loop alike; whatever arrived
    // before is still returned.
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

// Sends the bytes, optionally half-closes, and reads everything until the server closes.
inline std::string httpExchange(std::uint16_t port, const std::string& request,
                                bool halfClose = false) {
  int fd = connectTo(port);
  // This marker has no blank line, so parseAnswer turns it into an answer with status 0.
  if (fd < 0) return "<connect failed>";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  // Ends only the sending direction: the server sees the end of the input, yet its answer can
  // still be read.
  if (halfClose) ::shutdown(fd, SHUT_WR);
  std::string answer = readToEnd(fd);
  ::close(fd);
  return answer;
}

struct HttpAnswer {
  // Stays 0 when the raw bytes hold no complete head.
  int status = 0;
  std::string head;  // everything before the blank line
  // Kept in the order received, with duplicates.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // Compares names exactly, including case, and returns the first match.
  std::optional<std::string> header(const std::string& name) const {
    for (const auto& [n, v] : headers) {
      if (n == name) return v;
    }
    return std::nullopt;
  }
  Json json() const { return Json::parse(body); }
};

inline HttpAnswer parseAnswer(const std::string& raw) {
  HttpAnswer answer;
  auto end = raw.find("\r\n\r\n");
  if (end == std::string::npos) return answer;
  answer.head = raw.substr(0, end);
  // Skips the four bytes of the blank line and keeps all the rest, without cutting it to
  // Content-Length, so surplus bytes show up in a test.
  answer.body = raw.substr(end + 4);
  std::size_t lineEnd = answer.head.find("\r\n");
  std::string statusLine = answer.head.substr(0, lineEnd);
  // In "HTTP/1.1 200 OK" the version and its space take nine characters, so the three from index 9
  // are "200".
  answer.status = std::stoi(statusLine.substr(9, 3));
  // A head that is only a status line starts at its own end, and the loop is skipped.
  std::size_t pos = lineEnd == std::string::npos ? answer.head.size() : lineEnd + 2;
  while (pos < answer.head.size()) {
    std::size_t next = answer.head.find("\r\n", pos);
    // The last header has no line break of its own, because the head was cut just before the blank
    // line.
    if (next == std::string::npos) next = answer.head.size();
    std::string line = answer.head.substr(pos, next - pos);
    auto colon = line.find(": ");
    answer.headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
    pos = next + 2;
  }
  return answer;
}

// Each line in extraHeaders must end with its own CRLF, as Content-Length follows directly. The
// length counts bytes, not characters.
inline std::string postRequest(const std::string& body, const std::string& extraHeaders = "",
                               const std::string& target = "/mcp") {
  return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHeaders +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A running server whose events go to `events`; stopped when the fixture ends.
struct TestServer {
  std::shared_ptr<ipc::EventHub> events = std::make_shared<ipc::EventHub>();
  McpState state;
  McpApp app;
  std::uint16_t port = 0;

  explicit TestServer(std::chrono::milliseconds relayWait = std::chrono::seconds(10),
                      std::chrono::milliseconds idleTimeout = std::chrono::seconds(10)) {
    // Captures its own shared pointer rather than this, so the event hub lives as long as any copy
    // of the callback.
    app.emit = [events = events](const std::string& name, const Json& payload) {
      events->emit(name, payload);
    };
    app.relayWait = relayWait;
    app.idleTimeout = idleTimeout;
  }
  // Port 0 lets the system choose, and the real port is read from the status. The constructor
  // starts nothing, so a test can subscribe or adjust app before this call.
  void start() {
    port = static_cast<std::uint16_t>(mcp_start(app, state, 0).at("port").get<int>());
  }
  ~TestServer() {
    // Skips the stop when the server was never started or the test has already stopped it.
    if (state.running->load()) mcp_stop(state);
  }

  // Opens a new connection for each call; start() must have run, since port is 0 until then.
  HttpAnswer post(const std::string& body, const std::string& extraHeaders = "") const {
    return parseAnswer(httpExchange(port, postRequest(body, extraHeaders)));
  }
};

}  // namespace rk::mcp::testing

// What the MCP server holds of the running application: the way to emit events to the page (the
// host's event bus), plus the server's waiting times, which tests shorten.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "lib/json.h"

namespace rk::mcp {

inline constexpr auto RELAY_WAIT = std::chrono::seconds(600);
// A connection that sends nothing for this long while its request is being read is dropped.
inline constexpr auto IDLE_TIMEOUT = std::chrono::seconds(30);
// A whole request (line, headers and body) must have arrived within this time, however it
// trickles in: a byte now and then does not keep a connection's thread.
inline constexpr auto REQUEST_DEADLINE = std::chrono::seconds(120);
// An answer must have been written whole within this time: a client that stops reading gives its
// connection's thread, and the answer it holds, back when it runs out.
inline constexpr auto ANSWER_DEADLINE = std::chrono::seconds(30);
// Connections served at once, counted across every run of the server (a switch off and on again
// makes no room), each holding one descriptor. One more is answered 503 and closed at once; the
// cap stays far below the usual limit of 1,024 descriptors, so the page's own server and the
// editor's files always find one.
inline constexpr std::size_t MAX_CONNECTIONS = 256;
// A request announcing a larger body is dropped unanswered.
inline constexpr std::uint64_t MAX_BODY_BYTES = 16ull * 1024 * 1024;
// A longer request line is answered 414; a larger header block (its lines with their line ends,
// up to the blank line) 431. Both are read into memory whole, so neither may grow without bound.
inline constexpr std::size_t MAX_REQUEST_LINE_BYTES = 8 * 1024;
inline constexpr std::size_t MAX_HEADER_BYTES = 64 * 1024;
// The answers to one batch are collected into one text; past this size the rest of the batch is
// not dispatched and the batch is answered 413. Small messages can ask for large answers (a list
// of tools for each of a million lines), so the body's bound alone does not bound the answer.
inline constexpr std::size_t MAX_BATCH_ANSWER_BYTES = 64 * 1024 * 1024;

inline constexpr const char* MCP_REQUEST_EVENT = "tavro://mcp-request";
inline constexpr const char* MCP_CANCEL_EVENT = "tavro://mcp-cancel";

struct McpApp {
  // Emits an event to the page; throws (with a readable what()) when the emission fails.
  std::function<void(const std::string& name, const Json& payload)> emit;
  std::chrono::milliseconds relayWait = RELAY_WAIT;
  std::chrono::milliseconds idleTimeout = IDLE_TIMEOUT;
  std::chrono::milliseconds requestDeadline = REQUEST_DEADLINE;
  std::chrono::milliseconds answerDeadline = ANSWER_DEADLINE;
  std::size_t maxConnections = MAX_CONNECTIONS;
  std::uint64_t maxBodyBytes = MAX_BODY_BYTES;
  std::size_t maxRequestLineBytes = MAX_REQUEST_LINE_BYTES;
  std::size_t maxHeaderBytes = MAX_HEADER_BYTES;
  std::size_t maxBatchAnswerBytes = MAX_BATCH_ANSWER_BYTES;
};

}  // namespace rk::mcp

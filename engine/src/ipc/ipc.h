// The message layer between the program and attached UIs (and any other caller of commands):
// named commands with JSON arguments, events fanned out to every listener, and per-call channels.
// Transport-free: the UI server's WebSocket sessions and tests both sit on top of it.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "lib/json.h"

namespace rk::ipc {

// A command's failure: one plain sentence; expected outcomes (refusals) are not faults.
struct CommandError {
  std::string message;
  bool expected = true;
};

using CommandResult = std::variant<Json, CommandError>;
// Called exactly once per command, from any thread.
using Responder = std::function<void(CommandResult)>;
// Sends one message on a per-call channel that the caller opened (progress reports).
using ChannelSink = std::function<void(std::int64_t channel, Json payload)>;

struct Call {
  std::string name;
  Json args = Json::object();
  ChannelSink channel;  // may be empty when the caller opened none
  // Which attached caller sent it (a UI session id); 0 for in-process callers.
  std::uint64_t session = 0;
};

using Handler = std::function<void(Call call, Responder respond)>;

// The command table: every area registers its commands here once; lookups are thread-safe.
class CommandRouter {
 public:
  void add(const std::string& name, Handler handler);
  bool has(const std::string& name) const;
  // Answers "Command <name> not found" for a name outside the table.
  void dispatch(Call call, Responder respond) const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, Handler> handlers_;
};

// Events from the program to every attached listener (UI sessions, tests, the MCP bridge).
class EventHub {
 public:
  using Listener = std::function<void(const std::string& name, const Json& payload)>;
  using Token = std::uint64_t;

  Token subscribe(Listener listener);
  void unsubscribe(Token token);
  // Delivers synchronously, in subscription order, on the calling thread.
  void emit(const std::string& name, const Json& payload) const;
  std::size_t listenerCount() const;

 private:
  mutable std::mutex mu_;
  Token next_ = 1;
  std::map<Token, std::shared_ptr<Listener>> listeners_;
};

// Wire form of the messages (DESIGN: one JSON text frame each).
Json replyFrame(std::int64_t id, const CommandResult& result);
Json eventFrame(const std::string& name, const Json& payload);
Json channelFrame(std::int64_t channel, const Json& payload);

}  // namespace rk::ipc

/*
 * Routes named commands to their handlers, fans events out to listeners and builds the JSON frames
 * for both. The router and the hub each copy what they need under their lock and make the calls
 * after releasing it, so a handler or listener may call back into the same object without
 * deadlocking.
 */
#include "ipc/ipc.h"

#include <vector>

namespace rk::ipc {

void CommandRouter::add(const std::string& name, Handler handler) {
  std::lock_guard lock(mu_);
  // Adding a name again replaces its handler; calls already dispatched keep the copy they took.
  handlers_[name] = std::move(handler);
}

bool CommandRouter::has(const std::string& name) const {
  std::lock_guard lock(mu_);
  return handlers_.count(name) > 0;
}

void CommandRouter::dispatch(Call call, Responder respond) const {
  Handler handler;
  {
    std::lock_guard lock(mu_);
    auto it = handlers_.find(call.name);
    if (it != handlers_.end()) handler = it->second;
  }
  if (!handler) {
    respond(CommandError{"Command " + call.name + " not found", false});
    return;
  }
  handler(std::move(call), std::move(respond));
}

EventHub::Token EventHub::subscribe(Listener listener) {
  std::lock_guard lock(mu_);
  // Tokens only grow, so the map's key order is the subscription order that emit follows.
  Token token = next_++;
  listeners_.emplace(token, std::make_shared<Listener>(std::move(listener)));
  return token;
}

void EventHub::unsubscribe(Token token) {
  std::lock_guard lock(mu_);
  listeners_.erase(token);
}

void EventHub::emit(const std::string& name, const Json& payload) const {
  // Shared pointers keep each listener alive through this round, so one unsubscribed meanwhile may
  // still receive this event.
  std::vector<std::shared_ptr<Listener>> targets;
  {
    std::lock_guard lock(mu_);
    for (const auto& [token, listener] : listeners_) targets.push_back(listener);
  }
  for (const auto& listener : targets) (*listener)(name, payload);
}

std::size_t EventHub::listenerCount() const {
  std::lock_guard lock(mu_);
  return listeners_.size();
}

Json replyFrame(std::int64_t id, const CommandResult& result) {
  Json frame = Json::object();
  frame["id"] = id;
  // A frame carries either "result" or "error"; a null value still counts as a result.
  if (const auto* value = std::get_if<Json>(&result)) {
    frame["result"] = *value;
  } else {
    const auto& error = std::get<CommandError>(result);
    frame["error"] = Json{{"message", error.message}, {"expected", error.expected}};
  }
  return frame;
}

Json eventFrame(const std::string& name, const Json& payload) {
  return Json{{"event", name}, {"payload", payload}};
}

Json channelFrame(std::int64_t channel, const Json& payload) {
  return Json{{"channel", channel}, {"payload", payload}};
}

}  // namespace rk::ipc

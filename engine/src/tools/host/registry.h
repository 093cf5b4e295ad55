// The tool registry: an ordered map from tool name to handler, and the crash-proof dispatch
// boundary every tool call passes through. run() checks that the arguments are an object, strips
// placeholder values, refuses undeclared top-level parameters, clamps numbers against the tool
// contract (except those a tool keeps unclamped), and turns any exception of a handler into a
// refusal:
//
//   add_track ["x"]                  -> {ok false, error "add_track: arguments must be an object."}
//   add_track {kind "video", colour} -> {ok false, error "add_track: unknown param(s) colour.
//                                        Allowed: id, kind, z."}
//   a handler throwing "boom"        -> {ok false, error "add_track: boom"}
//
// Only a name without a handler fails the run itself (NoClientToolError); callers ask has() first.
#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/errors.h"
#include "tools/host/context.h"

namespace rk::contract {
class ToolContract;
}

namespace rk::tools {

// "no client tool registered: <name>".
class NoClientToolError : public TavroError {
 public:
  explicit NoClientToolError(const std::string& name)
      : TavroError("no_client_tool", "no client tool registered: " + name, true) {}
};

class ClientToolRegistry {
 public:
  // The contract must outlive the registry.
  explicit ClientToolRegistry(const contract::ToolContract& contract);

  // Registers (or replaces: a second registration of a name wins) a handler. Chainable.
  ClientToolRegistry& add(std::string name, ToolHandler handler);
  // Top-level numbers of a tool that reach its handler as given, not clamped: the handler answers
  // a value past the declared bounds itself (the export's fps falls back to the canvas rate).
  ClientToolRegistry& keepUnclamped(std::string name, std::vector<std::string> params);
  // The same as add(); the registry's own name for it.
  ClientToolRegistry& registerTool(std::string name, ToolHandler handler) {
    return add(std::move(name), std::move(handler));
  }

  bool has(std::string_view name) const;
  // In registration order.
  std::vector<std::string> names() const;
  std::size_t size() const { return entries_.size(); }

  // The dispatch boundary (see the top of this file). ctx is this run's context (null while the
  // runtime is not built; handlers answer notReadyResult()). Throws NoClientToolError only.
  Task<Json> run(std::string name, Json rawArgs, ToolContextPtr ctx) const;

  const contract::ToolContract& contract() const { return contract_; }

 private:
  const ToolHandler* find(std::string_view name) const;

  const contract::ToolContract& contract_;
  std::vector<std::pair<std::string, ToolHandler>> entries_;
  std::vector<std::pair<std::string, std::vector<std::string>>> unclamped_;
};

using ToolRegistryPtr = std::shared_ptr<const ClientToolRegistry>;

// The family registration pattern. Each family has one function that adds its handlers:
//   void registerProjectTools(ClientToolRegistry& registry);
// Handlers receive their run's context as an argument, so no family keeps a "current" context.

}  // namespace rk::tools

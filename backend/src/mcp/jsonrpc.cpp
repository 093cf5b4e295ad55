#include "mcp/jsonrpc.h"

#include <exception>

#include "lib/errors.h"
#include "mcp/compact_json.h"

namespace rk::mcp {

const char* const DEFAULT_INSTRUCTIONS =
    "ReelKite is a video editor. These tools act on the project currently open in the ReelKite "
    "window. A session may start with no project open \xE2\x80\x94 call manage_project with "
    "action='list' then action='open' before reading or editing a timeline. Clip and timeline "
    "times are PROJECT FRAMES at the canvas fps; raw source media times are SECONDS.";

Json resultResponse(const Json& id, Json result) {
  Json response = Json::object();
  response["id"] = id;
  response["jsonrpc"] = "2.0";
  response["result"] = std::move(result);
  return response;
}

Json errorResponse(const Json& id, int code, const std::string& message) {
  Json error = Json::object();
  error["code"] = code;
  error["message"] = message;
  Json response = Json::object();
  response["error"] = std::move(error);
  response["id"] = id;
  response["jsonrpc"] = "2.0";
  return response;
}

namespace {

// Identifies one in-flight request of one session: equal ids of different JSON types (7 and "7")
// or of different sessions never collide.
std::string cancelKey(const std::string& session, const Json& requestId) {
  return session + "|" + dumpSorted(requestId);
}

Json cancelledEnvelope() {
  Json item = Json::object();
  item["text"] = "cancelled by the client";
  item["type"] = "text";
  Json envelope = Json::object();
  envelope["content"] = Json::array({item});
  envelope["isError"] = true;
  return envelope;
}

Json initializeResult(const McpState& state) {
  auto override =
      state.instructions->with([](const std::optional<std::string>& text) { return text; });
  std::string instructions = override && *override ? **override : std::string(DEFAULT_INSTRUCTIONS);
  Json tools = Json::object();
  tools["listChanged"] = true;
  Json capabilities = Json::object();
  capabilities["tools"] = std::move(tools);
  Json serverInfo = Json::object();
  serverInfo["name"] = SERVER_NAME;
  serverInfo["version"] = SERVER_VERSION;
  Json result = Json::object();
  result["capabilities"] = std::move(capabilities);
  result["instructions"] = std::move(instructions);
  result["protocolVersion"] = PROTOCOL_VERSION;
  result["serverInfo"] = std::move(serverInfo);
  return result;
}

// Emits the request to the page; the emission's failure as text, or nothing. The request (with the
// params it took over) is gone when this returns, before the relay starts waiting.
std::optional<std::string> emitRequest(const McpApp& app, std::uint64_t requestId,
                                       const std::string& method, Json params) {
  Json request = Json::object();
  request["id"] = requestId;
  request["method"] = method;
  request["params"] = std::move(params);
  try {
    app.emit(MCP_REQUEST_EVENT, request);
  } catch (...) {
    return describeError(std::current_exception());
  }
  return std::nullopt;
}

// Registers a reply slot, emits the request to the page and waits for its answer. Holds at most
// one lock at a time, and none while emitting or waiting.
Json relay(const McpApp& app, const McpState& state, const Json& id, const std::string& method,
           Json params, const std::string& session) {
  const std::uint64_t requestId = state.takeNumber();
  auto slot = std::make_shared<ReplyChannel>();
  bool closing = false;
  if (!state.pending->with([&](auto& pending) {
        // Checked under this lock: the program's end answers every slot it finds here once the
        // set is closed, so a slot added after that would wait for nobody.
        closing = state.connections->closed();
        if (!closing) pending[requestId] = slot;
      })) {
    return errorResponse(id, INTERNAL_ERROR, "bridge poisoned");
  }
  if (closing) return errorResponse(id, INTERNAL_ERROR, EDITOR_CLOSING);
  auto withdrawSlot = [&] {
    return state.pending->with([&](auto& pending) { pending.erase(requestId); });
  };
  const std::string key = cancelKey(session, id);
  auto withdrawKey = [&] { return state.cancel_keys->with([&](auto& keys) { keys.erase(key); }); };
  if (!state.cancel_keys->with([&](auto& keys) { keys[key] = requestId; })) {
    withdrawSlot();
    return errorResponse(id, INTERNAL_ERROR, "bridge poisoned");
  }

  if (auto failure = emitRequest(app, requestId, method, std::move(params))) {
    withdrawSlot();
    withdrawKey();
    return errorResponse(id, INTERNAL_ERROR, "emit failed: " + *failure);
  }

  std::optional<Json> payload = slot->receive(app.relayWait);

  bool slotWithdrawn = withdrawSlot();
  bool keyWithdrawn = withdrawKey();
  if (!slotWithdrawn || !keyWithdrawn) return errorResponse(id, INTERNAL_ERROR, "bridge poisoned");

  if (!payload) {
    return errorResponse(id, INTERNAL_ERROR, "the editor did not respond (is a project open?)");
  }
  if (payload->is_object()) {
    auto marker = payload->find("__mcpError");
    if (marker != payload->end() && marker->is_string()) {
      return errorResponse(id, INTERNAL_ERROR, marker->get<std::string>());
    }
  }
  return resultResponse(id, std::move(*payload));
}

// A client's "notifications/cancelled": tells the page to abort and answers the waiting relay
// with the cancelled envelope. Anything that does not match an in-flight request is ignored.
void cancel(const McpApp& app, const McpState& state, const Json& params,
            const std::string& session) {
  if (!params.is_object() || !params.contains("requestId")) return;
  const std::string key = cancelKey(session, params.at("requestId"));
  auto found = state.cancel_keys->with([&](auto& keys) -> std::optional<std::uint64_t> {
    auto it = keys.find(key);
    if (it == keys.end()) return std::nullopt;
    return it->second;
  });
  if (!found || !*found) return;
  const std::uint64_t requestId = **found;

  Json cancelMessage = Json::object();
  cancelMessage["id"] = requestId;
  try {
    app.emit(MCP_CANCEL_EVENT, cancelMessage);
  } catch (...) {
    // The page may not be listening; the waiting client is answered all the same.
  }

  auto slot = state.pending->with([&](auto& pending) -> ReplySender {
    auto it = pending.find(requestId);
    if (it == pending.end()) return nullptr;
    ReplySender taken = std::move(it->second);
    pending.erase(it);
    return taken;
  });
  if (slot && *slot) (*slot)->send(cancelledEnvelope());
}

}  // namespace

std::optional<Json> handle_jsonrpc(const McpApp& app, const McpState& state, Json message,
                                   const std::string& session) {
  const bool isObject = message.is_object();
  const bool isRequest = isObject && message.contains("id");
  std::string method;
  if (isObject) {
    auto it = message.find("method");
    if (it != message.end() && it->is_string()) method = it->get<std::string>();
  }
  Json params = Json::object();
  if (isObject) {
    auto it = message.find("params");
    if (it != message.end()) params = std::move(*it);
  }

  if (!isRequest) {
    if (method == "notifications/cancelled") cancel(app, state, params, session);
    return std::nullopt;
  }

  const Json& id = message.at("id");
  if (method == "ping") return resultResponse(id, Json::object());
  if (method == "initialize") return resultResponse(id, initializeResult(state));
  if (method == "tools/list" || method == "tools/call") {
    return relay(app, state, id, method, std::move(params), session);
  }
  if (method == "prompts/list") return resultResponse(id, Json{{"prompts", Json::array()}});
  if (method == "resources/list") return resultResponse(id, Json{{"resources", Json::array()}});
  return errorResponse(id, METHOD_NOT_FOUND, "method not found: " + method);
}

void mcp_reply(const McpState& state, std::uint64_t id, Json payload) {
  auto slot = state.pending->with([&](auto& pending) -> ReplySender {
    auto it = pending.find(id);
    if (it == pending.end()) return nullptr;
    ReplySender taken = std::move(it->second);
    pending.erase(it);
    return taken;
  });
  if (slot && *slot) (*slot)->send(std::move(payload));
}

void mcp_set_instructions(const McpState& state, std::string text) {
  state.instructions->with(
      [&](std::optional<std::string>& instructions) { instructions = std::move(text); });
}

}  // namespace rk::mcp

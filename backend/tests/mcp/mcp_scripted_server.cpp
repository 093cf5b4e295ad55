// A loopback MCP server with a scripted page in place of the editor's bridge, for driving real
// MCP clients against the host's server. Prints its address on standard output, then serves
// until it is terminated (or for two minutes at most).
//
//   mcp_scripted_server [port]     (port 0, the default, lets the system choose)
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "ipc/ipc.h"
#include "mcp/jsonrpc.h"
#include "mcp/mcp_server.h"
#include "mcp/mcp_state.h"

namespace {

using rk::Json;

Json toolList() {
  return Json::parse(R"({"tools":[
    {"name":"echo","description":"Echoes its text.",
     "inputSchema":{"type":"object","properties":{"text":{"type":"string"}},"required":["text"]}},
    {"name":"wait","description":"Answers after the given number of seconds.",
     "inputSchema":{"type":"object","properties":{"seconds":{"type":"number"}}}},
    {"name":"manage_project","description":"Lists, opens or creates projects.",
     "inputSchema":{"type":"object","properties":{"action":{"type":"string"}}}}]})");
}

// The page's answer to one relayed request.
Json answer(const Json& request) {
  if (request.at("method") == "tools/list") return toolList();
  const Json& params = request.at("params");
  std::string name = params.value("name", "");
  if (name == "wait") {
    const double seconds =
        params.contains("arguments") ? params.at("arguments").value("seconds", 0.0) : 0.0;
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    return Json{{"content", Json::array({Json{{"type", "text"}, {"text", "waited"}}})},
                {"isError", false}};
  }
  if (name != "echo") return Json{{"__mcpError", "unknown tool: " + name}};
  Json text = params.contains("arguments") ? params.at("arguments").value("text", "") : "";
  return Json{{"content", Json::array({Json{{"type", "text"}, {"text", text}}})},
              {"isError", false}};
}

}  // namespace

int main(int argc, char** argv) {
  auto port = static_cast<std::uint16_t>(argc > 1 ? std::atoi(argv[1]) : 0);
  auto events = std::make_shared<rk::ipc::EventHub>();
  rk::mcp::McpState state;
  rk::mcp::McpApp app;
  app.emit = [events](const std::string& name, const Json& payload) {
    events->emit(name, payload);
  };
  app.relayWait = std::chrono::seconds(10);
  events->subscribe([&state](const std::string& name, const Json& payload) {
    if (name != rk::mcp::MCP_REQUEST_EVENT) return;
    // Answered from another thread, as the editor thread answers through mcp_reply.
    std::thread([&state, payload] {
      rk::mcp::mcp_reply(state, payload.at("id").get<std::uint64_t>(), answer(payload));
    }).detach();
  });
  try {
    Json status = rk::mcp::mcp_start(app, state, port);
    std::cout << "http://127.0.0.1:" << status.at("port").get<int>() << "/mcp" << std::endl;
  } catch (const std::exception& e) {
    std::cerr << e.what() << std::endl;
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::minutes(2));
  return 0;
}

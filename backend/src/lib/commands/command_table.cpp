#include "lib/commands/command_table.h"

#include <exception>

#include "lib/commands/command_args.h"
#include "mcp/jsonrpc.h"
#include "mcp/mcp_server.h"
#include "mcp/mcp_state.h"

#include "lib/native/native_commands.h"

namespace rk::host::commands {
namespace {

// A body may take its call's arguments over (a large payload is moved on, not copied).
using Body = std::function<Json(ipc::Call&)>;

// A failure the caller can do nothing about but read; argument errors are the caller's fault.
ipc::CommandResult failure(const std::string& message, bool expected) {
  return ipc::CommandError{message, expected};
}

ipc::CommandResult run(const Body& body, ipc::Call& call) {
  try {
    return body(call);
  } catch (const InvalidArgument& e) {
    return failure(e.what(), false);
  } catch (const rk::host::ArgumentError& e) {
    return failure(argumentErrorText(call.name, e.key, e.reason), false);
  } catch (const std::exception& e) {
    return failure(e.what(), true);
  }
}

void addInline(ipc::CommandRouter& router, const HostCommandContext& context,
               const std::string& name, Body body) {
  router.add(name, [executor = context.mainThread, body = std::move(body)](ipc::Call call,
                                                                           ipc::Responder respond) {
    executor([body, call = std::move(call), respond = std::move(respond)]() mutable {
      respond(run(body, call));
    });
  });
}

void addTask(ipc::CommandRouter& router, const HostCommandContext& context, const std::string& name,
             Body body) {
  router.add(name, [executor = context.runtime, body = std::move(body)](ipc::Call call,
                                                                        ipc::Responder respond) {
    executor([body, call = std::move(call), respond = std::move(respond)]() mutable {
      respond(run(body, call));
    });
  });
}

std::shared_ptr<mcp::McpState> mcpState(const HostCommandContext& context) {
  auto state = context.managed ? context.managed->get<mcp::McpState>() : nullptr;
  // The setup hook registers it before the page can call; only a miswired start-up gets here.
  if (!state) throw std::runtime_error("the MCP server state is not registered");
  return state;
}

void registerMcpCommands(ipc::CommandRouter& router, const HostCommandContext& context) {
  addInline(router, context, "mcp_start", [context](const ipc::Call& call) {
    auto port = CommandArgs(call.name, call.args).optionalU16("port");
    return mcp::mcp_start(context.mcpApp, *mcpState(context), port);
  });
  addInline(router, context, "mcp_stop",
            [context](const ipc::Call&) { return mcp::mcp_stop(*mcpState(context)); });
  addInline(router, context, "mcp_status",
            [context](const ipc::Call&) { return mcp::mcp_status(*mcpState(context)); });
  addInline(router, context, "mcp_reply", [context](ipc::Call& call) {
    CommandArgs args(call.name, call.args);
    const std::uint64_t id = args.u64("id");
    args.any("payload");  // present, whatever it holds
    // Taken over, not copied: a large answer reaches its client without another copy.
    mcp::mcp_reply(*mcpState(context), id, std::move(call.args["payload"]));
    return Json(nullptr);
  });
  addInline(router, context, "mcp_set_instructions", [context](const ipc::Call& call) {
    std::string text = CommandArgs(call.name, call.args).text("text");
    mcp::mcp_set_instructions(*mcpState(context), std::move(text));
    return Json(nullptr);
  });
}

// The native bodies read their arguments again themselves; reading them here first keeps the
// table's order and wording for every argument error.
void registerNativeCommands(ipc::CommandRouter& router, const HostCommandContext& context) {
  addInline(router, context, "trash_path", [](const ipc::Call& call) {
    CommandArgs(call.name, call.args).text("path");
    return rk::host::trash_path(call.args);
  });
  addInline(router, context, "kill_process_tree", [](const ipc::Call& call) {
    CommandArgs(call.name, call.args).u32("pid");
    return rk::host::kill_process_tree(call.args);
  });
  addInline(router, context, "commit_file", [](const ipc::Call& call) {
    CommandArgs args(call.name, call.args);
    args.text("from");
    args.text("to");
    return rk::host::commit_file(call.args);
  });
  addInline(router, context, "remove_file", [](const ipc::Call& call) {
    CommandArgs(call.name, call.args).text("path");
    return rk::host::remove_file(call.args);
  });
  // The probe takes the program's shutdown signal: closing the window during a long probe ends it
  // instead of waiting for the whole file to be hashed.
  addTask(router, context, "probe_media_file", [stop = context.shutdown](const ipc::Call& call) {
    CommandArgs args(call.name, call.args);
    const std::string path = args.text("path");
    const std::uint64_t headBytes = args.size("headBytes");
    const std::int64_t channel = args.channel("onProgress");
    ipc::ChannelSink sink = call.channel;
    std::function<void(const native::ProbeProgress&)> onProgress;
    if (sink) {
      onProgress = [sink, channel](const native::ProbeProgress& progress) {
        sink(channel, rk::host::toJson(progress));
      };
    }
    return rk::host::toJson(native::probe_media_file(path, headBytes, onProgress, stop));
  });
}

}  // namespace

void registerHostCommands(ipc::CommandRouter& router, HostCommandContext context) {
  registerMcpCommands(router, context);
  registerNativeCommands(router, context);
}

std::vector<std::string> hostCommandNames() {
  std::vector<std::string> names{"mcp_start", "mcp_stop", "mcp_status", "mcp_reply",
                                 "mcp_set_instructions"};
  names.insert(names.end(), {"trash_path", "kill_process_tree", "commit_file", "remove_file",
                             "probe_media_file"});
  return names;
}

}  // namespace rk::host::commands

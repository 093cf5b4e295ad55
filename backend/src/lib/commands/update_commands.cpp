#include "lib/commands/update_commands.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <optional>

#include "app/engine.h"
#include "lib/commands/command_args.h"
#include "lib/process.h"
#include "mcp/mcp_server.h"
#include "mcp/mcp_state.h"
#include "update/launch.h"

namespace rk::host::commands {
namespace fs = std::filesystem;
namespace {

using Body = std::function<Json(const ipc::Call&)>;

void addTask(ipc::CommandRouter& router, const Executor& runtime, const std::string& name,
             Body body) {
  router.add(name, [runtime, body = std::move(body)](ipc::Call call, ipc::Responder respond) {
    runtime([body, call = std::move(call), respond = std::move(respond)] {
      try {
        respond(body(call));
      } catch (const InvalidArgument& e) {
        respond(ipc::CommandError{e.what(), false});
      } catch (const std::exception& e) {
        respond(ipc::CommandError{e.what(), true});
      }
    });
  });
}

constexpr const char* CLIENT_NOT_FOUND =
    "Claude Desktop was not found. Install it, then try again.";
// The type under which a desktop MCP client registers itself for connector bundles.
constexpr const char* BUNDLE_TYPE = "application/x-mcpb";

std::string trimmed(std::string s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n");
  return s.substr(first, last - first + 1);
}

// The desktop's handler for connector bundles, as xdg-mime reports it; empty when none (or when
// xdg-mime cannot be run).
std::string bundleHandler() {
  try {
    ProcessOutcome out =
        runProcess({"xdg-mime", {"query", "default", BUNDLE_TYPE}, std::nullopt, true});
    if (out.end != ProcessOutcome::End::Exited || out.exitCode != 0) return {};
    return trimmed(out.out);
  } catch (const std::exception&) {
    return {};
  }
}

Json openInstallLink(const std::string& url) {
  if (!isMcpInstallLink(url)) throw std::runtime_error("refused: not an MCP install link");
  // xdg-open hands the link to the program registered for its scheme; nothing waits for it.
  update::reapInBackground(update::startDetached("xdg-open", {url}, true));
  return Json(nullptr);
}

Json openMcpBundle(const UpdateCommandContext& context) {
  if (bundleHandler().empty()) throw std::runtime_error(CLIENT_NOT_FOUND);
  fs::path bundle;
  try {
    bundle = context.resourceDir() / "resources" / "reelkite.mcpb";
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("could not locate the connector bundle: ") + e.what());
  }
  std::error_code ec;
  if (!fs::exists(bundle, ec)) {
    throw std::runtime_error("the connector bundle is missing from this build (" + bundle.string() +
                             ")");
  }
  try {
    update::reapInBackground(update::startDetached("xdg-open", {bundle.string()}, true));
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("could not hand the bundle to Claude Desktop: ") +
                             e.what());
  }
  return Json(nullptr);
}

}  // namespace

bool isMcpInstallLink(const std::string& url) {
  for (const char* prefix : {"https://cursor.com/en/install-mcp?", "vscode:mcp/install?",
                             "vscode-insiders:mcp/install?"}) {
    if (url.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

void registerUpdateCommands(ipc::CommandRouter& router, UpdateCommandContext context) {
  auto shared = std::make_shared<UpdateCommandContext>(std::move(context));
  // One install at a time: a second press must not unpack over the first one's swap.
  auto installing = std::make_shared<std::atomic<bool>>(false);

  addTask(router, shared->runtime, "check_for_update", [shared](const ipc::Call&) {
    return update::updateInfoJson(
        update::checkForUpdate(shared->settings, shared->currentVersion, shared->shutdown));
  });
  addTask(router, shared->runtime, "install_update", [shared, installing](const ipc::Call&) {
    if (installing->exchange(true))
      throw std::runtime_error("an update is already being installed");
    struct Release {
      std::shared_ptr<std::atomic<bool>> flag;
      ~Release() { flag->store(false); }
    } release{installing};
    auto record =
        update::checkForUpdate(shared->settings, shared->currentVersion, shared->shutdown);
    if (!record) throw std::runtime_error("no update available");
    // The page closes the project before it asks; this holds the same door for any other caller.
    if (shared->closeProject && !shared->closeProject()) {
      throw std::runtime_error(
          "The open project could not be closed, so the update was not installed.");
    }
    update::downloadAndInstall(shared->settings, *record, shared->tree(), shared->shutdown,
                               shared->handOver);
    shared->endProcess();
    return Json(nullptr);
  });
  addTask(router, shared->runtime, "open_install_link", [](const ipc::Call& call) {
    return openInstallLink(CommandArgs(call.name, call.args).text("url"));
  });
  addTask(router, shared->runtime, "open_mcp_bundle",
          [shared](const ipc::Call&) { return openMcpBundle(*shared); });
}

void registerUpdateCommands(Engine& engine, const Json& updaterSection,
                            const std::string& currentVersion,
                            std::shared_ptr<ManagedState> managed) {
  UpdateCommandContext context;
  context.settings = update::UpdaterSettings::fromJson(updaterSection);
  context.currentVersion = currentVersion;
  context.runtime = [&engine](std::function<void()> work) {
    asio::post(engine.workers().pool(), std::move(work));
  };
  context.shutdown = &engine.shutdownSignal();
  context.resourceDir = [] { return executableDir(); };
  context.closeProject = [&engine] {
    auto closed = std::make_shared<std::promise<bool>>();
    auto answer = closed->get_future();
    engine.router().dispatch(
        ipc::Call{"route_set", Json{{"route", "/"}}, {}, 0}, [closed](ipc::CommandResult result) {
          const Json* value = std::get_if<Json>(&result);
          closed->set_value(value && value->is_object() && value->value("route", "") == "/");
        });
    return answer.get();
  };
  context.endProcess = [managed] {
    // The project was closed before the install began (the page's close door); the new version
    // is running, so this one leaves at once.
    if (auto state = managed ? managed->get<mcp::McpState>() : nullptr) mcp::mcp_stop(*state);
    std::fflush(nullptr);
    std::_Exit(0);
  };
  // The MCP port is freed before the new version starts, so its own server can bind it; after a
  // rollback this version serves it again.
  auto mcpPort = std::make_shared<std::optional<std::uint16_t>>();
  context.handOver.release = [managed, mcpPort] {
    auto state = managed ? managed->get<mcp::McpState>() : nullptr;
    if (!state || !state->running->load()) return;
    *mcpPort = static_cast<std::uint16_t>(state->port->load());
    mcp::mcp_stop(*state);
  };
  context.handOver.resume = [&engine, mcpPort] {
    if (!*mcpPort) return;
    engine.router().dispatch(ipc::Call{"mcp_start", Json{{"port", **mcpPort}}, {}, 0},
                             [](ipc::CommandResult) {});
    mcpPort->reset();
  };
  registerUpdateCommands(engine.router(), std::move(context));
}

}  // namespace rk::host::commands

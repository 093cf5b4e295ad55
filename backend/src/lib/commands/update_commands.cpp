#include "lib/commands/update_commands.h"

#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <future>
#include <optional>
#include <thread>

#include "app/engine.h"
#include "brand/brand.h"
#include "lib/commands/command_args.h"
#include "lib/commands/connector_bundle.h"
#include "lib/commands/data_folder.h"
#include "lib/process.h"
#include "lib/user_folders.h"
#include "mcp/mcp_state.h"
#include "mcp/utf8_text.h"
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

// The desktop's handler for connector bundles, as xdg-mime reports it; empty when none (or when
// xdg-mime cannot be run).
std::string bundleHandler() {
  try {
    ProcessSpec query;
    query.program = "xdg-mime";
    query.args = {"query", "default", BUNDLE_TYPE};
    query.searchPath = true;
    ProcessOutcome out = runProcess(query);
    if (out.end != ProcessOutcome::End::Exited || out.exitCode != 0) return {};
    return std::string(mcp::trimWhiteSpace(mcp::decodeUtf8Lossy(out.out)));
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

// The file of a desktop entry id, looked up where the desktop looks: the user's data folder,
// then each of XDG_DATA_DIRS (by default /usr/local/share and /usr/share).
std::optional<fs::path> desktopEntryFile(const std::string& id) {
  if (id.empty() || id.find('/') != std::string::npos || id.front() == '.') return std::nullopt;
  std::vector<fs::path> roots;
  if (auto home = defaultDataHome()) roots.push_back(*home);
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  std::string list = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
  for (std::size_t start = 0; start <= list.size();) {
    const std::size_t end = std::min(list.find(':', start), list.size());
    const fs::path root = list.substr(start, end - start);
    if (root.is_absolute()) roots.push_back(root);
    start = end + 1;
  }
  for (const auto& root : roots) {
    std::error_code ec;
    const fs::path file = root / "applications" / id;
    if (fs::is_regular_file(file, ec)) return file;
  }
  return std::nullopt;
}

Json openMcpBundle(const UpdateCommandContext& context) {
  // The handler the check finds is the one that gets the bundle: handing the file to the
  // desktop's opener instead would pick a program by the file's detected type, and a desktop
  // that does not know the bundle type takes it for a plain zip archive.
  const auto entry = desktopEntryFile(bundleHandler());
  if (!entry) throw std::runtime_error(CLIENT_NOT_FOUND);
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
  // The connector the client installs must reach the port the server really uses.
  if (context.mcpPort && context.connectorFolder) {
    bundle = connectorBundleFor(bundle, context.mcpPort(), context.connectorFolder());
  }
  // The launcher returns once the client has been started; its status says whether it was.
  int status = 0;
  try {
    const pid_t pid =
        update::startDetached("gio", {"launch", entry->string(), bundle.string()}, true);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("could not hand the bundle to Claude Desktop: ") +
                             e.what());
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error(
        "could not hand the bundle to Claude Desktop: its launcher failed (status " +
        std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)) + ")");
  }
  return Json(nullptr);
}

// Opening stays refused from the start until this process ends, or until the install failed.
void installUpdate(const UpdateCommandContext& context, std::atomic<bool>& installing) {
  if (installing.exchange(true)) throw std::runtime_error("an update is already being installed");
  struct Release {
    const UpdateCommandContext& context;
    std::atomic<bool>& flag;
    bool held = false;
    bool ended = false;
    ~Release() {
      if (ended) return;
      if (held && context.holdOpening) context.holdOpening(false);
      flag.store(false);
    }
  } release{context, installing};
  auto record = update::checkForUpdate(context.settings, context.currentVersion, context.shutdown);
  if (!record) throw std::runtime_error("no update available");
  if (context.holdOpening) context.holdOpening(true);
  release.held = true;
  // The page closes the project before it asks; this holds the same door for any other caller.
  if (context.closeProject && !context.closeProject()) {
    throw std::runtime_error(
        "The open project could not be closed, so the update was not installed.");
  }
  update::downloadAndInstall(context.settings, *record, context.tree(), context.shutdown,
                             context.handOver);
  release.ended = true;
  if (context.endProcess) context.endProcess();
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
  // No answer on success: the program ends (through its Exit road) while the page waits.
  const Executor installRuntime = shared->installRuntime ? shared->installRuntime : shared->runtime;
  router.add("install_update",
             [shared, installing, installRuntime](ipc::Call, ipc::Responder respond) {
               installRuntime([shared, installing, respond = std::move(respond)] {
                 try {
                   installUpdate(*shared, *installing);
                 } catch (const std::exception& e) {
                   respond(ipc::CommandError{e.what(), true});
                 }
               });
             });
  addTask(router, shared->runtime, "open_install_link", [](const ipc::Call& call) {
    return openInstallLink(CommandArgs(call.name, call.args).text("url"));
  });
  addTask(router, shared->runtime, "open_mcp_bundle",
          [shared](const ipc::Call&) { return openMcpBundle(*shared); });
}

namespace {

// Calls a command through the router and waits for its answer; for a thread that is neither the
// main thread nor the editor thread, where the command runs.
ipc::CommandResult callAndWait(ipc::CommandRouter& router, const std::string& name, Json args) {
  auto answered = std::make_shared<std::promise<ipc::CommandResult>>();
  auto result = answered->get_future();
  router.dispatch(ipc::Call{name, std::move(args), {}, 0},
                  [answered](ipc::CommandResult r) { answered->set_value(std::move(r)); });
  return result.get();
}

}  // namespace

void registerUpdateCommands(Engine& engine, const Json& updaterSection,
                            const std::string& currentVersion,
                            std::shared_ptr<UpdateHostParts> parts) {
  UpdateCommandContext context;
  context.settings = update::UpdaterSettings::fromJson(updaterSection);
  context.currentVersion = currentVersion;
  context.runtime = [&engine](std::function<void()> work) {
    asio::post(engine.workers().pool(), std::move(work));
  };
  context.installRuntime = [](std::function<void()> work) {
    std::thread(std::move(work)).detach();
  };
  context.shutdown = &engine.shutdownSignal();
  context.resourceDir = [] { return executableDir(); };
  context.closeProject = [parts] { return !parts->closeProject || parts->closeProject(); };
  context.holdOpening = [parts](bool held) {
    if (parts->holdOpening) parts->holdOpening(held);
  };
  context.endProcess = [parts] {
    if (parts->exit) parts->exit();
  };
  // The MCP port is freed before the new version starts, so its own server can bind it; after a
  // rollback this version serves it again. Both go through the server's commands, which run on
  // the main thread like every other start and stop.
  auto mcpPort = std::make_shared<std::optional<std::uint16_t>>();
  ipc::CommandRouter& router = engine.router();
  context.handOver.release = [&router, mcpPort] {
    // The new page must not find this page's session marker and report a crash.
    callAndWait(router, "prefs_set", Json{{"key", "tavro.session"}, {"value", nullptr}});
    const auto status = callAndWait(router, "mcp_status", Json::object());
    const Json* value = std::get_if<Json>(&status);
    if (!value || !value->is_object() || !value->value("running", false)) return;
    *mcpPort = static_cast<std::uint16_t>(value->value("port", 0));
    callAndWait(router, "mcp_stop", Json::object());
  };
  context.handOver.resume = [&router, mcpPort] {
    if (!*mcpPort) return;
    callAndWait(router, "mcp_start", Json{{"port", **mcpPort}});
    mcpPort->reset();
  };
  // The port the status names: the running server's, or the one it starts on.
  context.mcpPort = [&router] {
    const auto status = callAndWait(router, "mcp_status", Json::object());
    const Json* value = std::get_if<Json>(&status);
    return value && value->is_object() ? value->value("port", mcp::DEFAULT_PORT)
                                       : mcp::DEFAULT_PORT;
  };
  context.connectorFolder = [] {
    const fs::path cache = userFolders().cache;
    return (cache.empty() ? fs::temp_directory_path() : cache) / IDENTITY.dataFolder / "connector";
  };
  registerUpdateCommands(router, std::move(context));
}

}  // namespace rk::host::commands

#include "lib/startup/run.h"

#include <signal.h>
#include <unistd.h>

#include <future>
#include <iostream>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <stdexcept>

#include "app/cloud.h"
#include "chat/commands.h"
#include "editor/commands.h"
#include "lib/commands/command_table.h"
#include "lib/commands/mcp_bridge_command.h"
#include "lib/commands/serial_loop.h"
#include "lib/commands/setup.h"
#include "lib/commands/update_commands.h"
#include "lib/startup/host_logger.h"
#include "lib/startup/startup_thread.h"
#include "lib/startup/stop_signals.h"
#include "mcp/init.h"
#include "mcp/mcp_server.h"
#include "mcp/mcp_state.h"
#include "platform/platform.h"
#include "platform/preferences.h"
#include "preview/commands.h"
#include "projects/assembly.h"
#include "projects/editor_status.h"
#include "shell/close_guard.h"
#include "shell/file_dialog.h"
#include "shell/main_window.h"
#include "shell/monitor_playback.h"
#include "shell/monitor_surface.h"
#include "shell/scopes.h"
#include "store/data_root.h"
#include "system/host_fs.h"
#include "tools/export/export_tools.h"
#include "tools/index/layer.h"
#include "tools/library/commands.h"
#include "update/health.h"

namespace rk::host {

namespace {

// A binary frame from a page: its monitor's pictures and playback clock (monitor_picture.h).
void monitorMessage(MonitorPlayback* playback, std::uint64_t session, std::string_view frame) {
  switch (monitorMessageKind(frame)) {
    case MonitorMessage::Clock:
      if (auto clock = parseMonitorClock(frame); clock && playback)
        playback->clock(session, *clock);
      break;
    case MonitorMessage::Still:
      if (auto clock = parseMonitorClock(frame); clock && playback)
        playback->still(session, *clock);
      break;
    case MonitorMessage::Stop:
      if (playback) {
        const auto at = parseMonitorClock(frame);
        playback->pause(session, at ? std::optional(at->generation) : std::nullopt);
      }
      break;
    case MonitorMessage::Hide:
      if (playback) playback->stop(session);
      showMonitorPicture(session, frame);
      break;
    case MonitorMessage::Picture:
      // The page's own pictures wait while the window shows its own.
      if (!playback || !playback->live(session)) showMonitorPicture(session, frame);
      break;
    case MonitorMessage::Other:
      break;
  }
}

// The MCP server's way into the engine's events. A connection's thread may outlive the server's
// shutdown (it waits for them only so long): once closed, its emit fails like one nobody hears,
// instead of reaching an event hub that is being destroyed. Closing waits for emits under way.
class McpEventGate {
 public:
  explicit McpEventGate(ipc::EventHub& events) : events_(&events) {}
  void emit(const std::string& name, const Json& payload) {
    std::shared_lock lock(mu_);
    if (!events_) throw std::runtime_error("the editor is closing");
    events_->emit(name, payload);
  }
  void close() {
    std::unique_lock lock(mu_);
    events_ = nullptr;
  }

 private:
  std::shared_mutex mu_;
  ipc::EventHub* events_;
};

// What the host keeps for the run besides the engine and the UI server.
struct HostRuntime {
  explicit HostRuntime(const std::filesystem::path& dataDir) : preferences(dataDir) {}
  Preferences preferences;
  std::shared_ptr<commands::ManagedState> managed = std::make_shared<commands::ManagedState>();
  mcp::McpApp mcpApp;
  std::shared_ptr<McpEventGate> mcpEvents;
  std::optional<commands::SerialLoop> serialLoop;
  std::unique_ptr<projects::ProjectLayer> projects;
  std::unique_ptr<tools::ToolLayer> tools;
  std::unique_ptr<app::CloudServices> cloud;
  std::shared_ptr<bridge::McpBridge> mcpBridge;
  std::shared_ptr<commands::UpdateHostParts> updateParts =
      std::make_shared<commands::UpdateHostParts>();
};

// What opening a project answers while an update replaces the program.
constexpr const char* OPENING_HELD =
    "An update is being installed: projects open again once ReelKite has restarted.";

// Runs work on the editor thread and waits for it; for threads other than the editor's.
void onEditorAndWait(Engine& engine, std::function<void()> work) {
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  postToEditor(engine.editor(), [done, work = std::move(work)] {
    work();
    done->set_value();
  });
  finished.wait();
}

// The command tables join the engine's router here, before anything can call them. Inline host
// commands run on the main thread: the GTK loop, or without a window a plain loop thread.
void registerCommandTables(HostApp& app, HostRuntime& runtime) {
  commands::Executor mainThread;
  if (app.options.noWindow) {
    runtime.serialLoop.emplace();
    mainThread = runtime.serialLoop->executor();
  } else {
    mainThread = [](std::function<void()> work) { postToMainLoop(std::move(work)); };
  }
  Engine& engine = app.engine;
  runtime.mcpEvents = std::make_shared<McpEventGate>(engine.events());
  runtime.mcpApp.emit = [gate = runtime.mcpEvents](const std::string& name, const Json& payload) {
    gate->emit(name, payload);
  };
  commands::registerHostCommands(engine.router(),
                                 {runtime.managed, runtime.mcpApp, std::move(mainThread),
                                  [&engine](std::function<void()> work) {
                                    asio::post(engine.workers().pool(), std::move(work));
                                  },
                                  &engine.shutdownSignal()});

  commands::registerUpdateCommands(engine, app.context.config.pluginSettings("updater"),
                                   app.context.config.version, runtime.updateParts);
  registerPreferenceCommands(engine.router(), engine.events(), runtime.preferences);
  runtime.cloud = app::assembleCloudServices(engine, runtime.preferences);
  runtime.projects = projects::assembleProjectLayer(
      engine, std::make_shared<HostFs>(), {}, chat::registerAssistant(engine, *runtime.cloud));
  runtime.tools = tools::assembleToolLayer(
      engine, {.fs = std::make_shared<HostFs>(), .contract = &runtime.cloud->contract});
  runtime.tools->services->provide(runtime.projects->area);
  runtime.updateParts->closeProject = [&engine] {
    auto closed = std::make_shared<std::promise<bool>>();
    auto answer = closed->get_future();
    closeRoutedProject(engine, [closed](bool clean) { closed->set_value(clean); });
    return answer.get();
  };
  runtime.updateParts->holdOpening = [&engine, area = runtime.projects->area](bool held) {
    onEditorAndWait(engine, [&area, held] {
      area->route->holdOpening(held ? std::optional<std::string>(OPENING_HELD) : std::nullopt);
    });
  };
  runtime.tools->services->provide(
      std::shared_ptr<api::ApiClient>(&runtime.cloud->client, [](auto*) {}));
  projects::registerEditorStatus(engine, *runtime.projects);
  editor::registerEditorCommands(engine, std::make_shared<HostFs>());
  exporting::registerExportCommands(engine);
  library::registerLibraryCommands(engine, {{}, [&server = app.server](const std::string& path) {
                                              server.allowLinkedFile(path);
                                            }});
  preview::registerPreviewCommands(engine);
  registerFileDialogCommand(engine.router(), !app.options.noWindow);
  engine.addAttachPublisher([&engine, &prefs = runtime.preferences] {
    Json values = Json::object();
    for (const auto& [key, value] : prefs.all()) values[key] = value;
    engine.events().emit("preferences", values);
  });
}

// Runs once, after the window exists and before the UI server handles its first request: the MCP
// server's state, and the MCP server itself unless switched off. (The data-folder move has run
// first of all, before anything read the data folder.)
void setupHost(HostApp& app, HostRuntime& runtime) {
  commands::register_mcp_state(*runtime.managed);
  runtime.mcpBridge =
      bridge::initMcp(app.engine, bridge::programParts(runtime.projects->area, *runtime.cloud),
                      runtime.preferences.get("tavro.mcp.enabled"));
  commands::registerMcpBridgeCommand(app.engine, runtime.mcpBridge);
  commands::startMcpOnLaunch(runtime.mcpApp, *runtime.managed,
                             runtime.preferences.get("tavro.mcp.enabled"), app.options.mcpPort);
}

}  // namespace

int run_app(const StartupOptions& options) {
  // SIGINT and SIGTERM close the program the way Exit does: from here on they are only recorded,
  // and the watcher started below acts on them.
  StopSignals::install();
  installHostLogger();

  PackagedContext context = buildPackagedContextOnStartupThread(packagedAssets());
  // Before anything reads the data folder (the preferences, the asset scopes, the registry), so
  // they all see the folder under its current name, links resolved where it now points.
  const auto dataHome = commands::defaultDataHome();
  commands::migrate_data_folder(dataHome);
  // The log file is written only where it cannot stand in the way of a move that failed: a
  // data folder made for it would keep the legacy folder from being moved at the next start.
  bool legacyLeft = false;
  for (const char* name : commands::LEGACY_DATA_FOLDERS) {
    std::error_code ec;
    legacyLeft = legacyLeft || (dataHome && std::filesystem::is_directory(*dataHome / name, ec));
  }
  try {
    const std::filesystem::path root = dataRoot();
    std::error_code ec;
    if (!legacyLeft || std::filesystem::is_directory(root, ec)) logAlsoTo(root / "reelkite.log");
  } catch (const std::exception& e) {
    std::cerr << "reelkite: no log file: " << e.what() << "\n";
  }

  if (!options.noWindow) {
    std::string reason;
    if (!openDisplay(reason)) throw FatalError("running the application failed: " + reason);
  }

  Engine engine(Engine::Options{context.config.version, WorkerPool::defaultThreads()});
  // The window's own monitor playback; made once the server it answers through exists.
  std::unique_ptr<MonitorPlayback> playback;
  UiServer server(UiServer::Options{
      engine.router(),
      engine.events(),
      context.assets,
      resolveScopes(context.config.assetScopes, UserFolders::fromEnvironment()),
      context.config.version,
      [&engine, &playback](std::uint64_t session) {
        engine.sessionClosed(session);
        if (playback) playback->stop(session);
        monitorSessionClosed(session);
      },
      // The monitor's playback, painted by the window (none without one).
      options.noWindow
          ? std::function<void(std::uint64_t, std::string_view)>{}
          : [&playback](std::uint64_t session,
                        std::string_view frame) { monitorMessage(playback.get(), session, frame); },
  });
  if (!options.noWindow)
    playback = std::make_unique<MonitorPlayback>(MonitorPlayback::Options{
        engine.router(),
        [&server](std::uint64_t session, std::string text) {
          server.sendToSession(session, std::move(text));
        },
        presentMonitorPicture,
        dropWaitingPictures,
    });
  HostApp app{options, context, engine, server};
  HostRuntime runtime{std::filesystem::path(dataRoot())};
  registerCommandTables(app, runtime);
  engine.start();
  try {
    server.open();
  } catch (const std::exception& e) {
    throw FatalError(std::string("running the application failed: ") + e.what());
  }

  std::unique_ptr<MainWindow> window;
  // Without a window the process runs until its close ends it.
  std::promise<void> ended;
  auto closeGuard =
      WindowCloseGuard::install(engine, [&window, &ended, noWindow = options.noWindow] {
        if (noWindow) {
          ended.set_value();
        } else {
          postToMainLoop([&window] {
            if (window) window->close();
          });
        }
      });
  // Every close goes through the page's guard, or through the engine when no page answers; a
  // signal through the engine at once, since nobody is there to be asked.
  StopSignals signals([closeGuard](int) { closeGuard->closeWithoutAsking(); });
  // An installed update ends this version the same way.
  runtime.updateParts->exit = [closeGuard] { closeGuard->closeWithoutAsking(); };
  if (!options.noWindow) {
    const WindowConfig* config = context.config.window("main");
    try {
      if (!config) throw std::runtime_error("the configuration has no window main");
      window = std::make_unique<MainWindow>(
          *config, server.address(), [closeGuard] { closeGuard->requestClose(); },
          [&engine](const Json& drag) { engine.events().emit("os_drag", drag); });
    } catch (const std::exception& e) {
      throw FatalError(std::string("setting up the application failed: ") + e.what());
    }
  }
  setupHost(app, runtime);
  server.start();
  // Printed once everything a reader of the address may reach is up, the MCP server included.
  if (options.noWindow) std::cout << server.address() << std::endl;
  // Started by an update: the installer keeps the previous version until this says it is up.
  update::confirmHealthyStart();

  if (options.noWindow) {
    ended.get_future().wait();
  } else {
    runMainLoop();
  }
  signals.stop();
  // The MCP server's connection threads emit into the engine's events, so it goes first: every
  // connection still served is cut and its thread waited for; then the UI server, so no late
  // reply or event lands on a stopped engine's sessions.
  if (auto mcpState = runtime.managed->get<mcp::McpState>()) mcp::mcp_shutdown(*mcpState);
  runtime.mcpEvents->close();
  server.stop();
  // The window's playback runs answer through the server and the engine: they end while both
  // are still there (destroyed in declaration order, the server would go first).
  playback.reset();
  engine.stop();
  return 0;
}

}  // namespace rk::host

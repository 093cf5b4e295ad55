#include "lib/startup/run.h"

#include <signal.h>

#include <iostream>
#include <memory>
#include <optional>

#include "lib/startup/startup_thread.h"
#include "shell/main_window.h"
#include "shell/scopes.h"

namespace rk::host {

namespace {

// The host's command tables join the engine's router here, before anything can call them.
void registerHostCommands(HostApp& app) {
  (void)app;
}

// Runs once, after the window exists and before the UI server handles its first request: the
// place for the one-time start-up work of the host (the data-folder move, the MCP server's state).
void setup_app(HostApp& app) {
  (void)app;
}

// Without a window the process runs until it is asked to stop.
void waitForStopSignal(const sigset_t& signals) {
  int received = 0;
  sigwait(&signals, &received);
}

}  // namespace

int run_app(const StartupOptions& options) {
  // Without a window, SIGINT and SIGTERM end the run in order; they are blocked before any
  // thread starts so that every thread inherits the mask and only sigwait sees them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  if (options.noWindow) pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  PackagedContext context = buildPackagedContextOnStartupThread(packagedAssets());

  if (!options.noWindow) {
    std::string reason;
    if (!openDisplay(reason)) throw FatalError("running the application failed: " + reason);
  }

  Engine engine(Engine::Options{context.config.version, WorkerPool::defaultThreads()});
  UiServer server(UiServer::Options{
      engine.router(),
      engine.events(),
      context.assets,
      resolveScopes(context.config.assetScopes, UserFolders::fromEnvironment()),
      context.config.version,
      [&engine](std::uint64_t session) { engine.sessionClosed(session); },
  });
  HostApp app{options, context, engine, server};
  registerHostCommands(app);
  engine.start();
  try {
    server.open();
  } catch (const std::exception& e) {
    throw FatalError(std::string("running the application failed: ") + e.what());
  }

  std::unique_ptr<MainWindow> window;
  if (options.noWindow) {
    std::cout << server.address() << std::endl;
  } else {
    const WindowConfig* config = context.config.window("main");
    try {
      if (!config) throw std::runtime_error("the configuration has no window main");
      window = std::make_unique<MainWindow>(*config, server.address(), engine.events());
    } catch (const std::exception& e) {
      throw FatalError(std::string("setting up the application failed: ") + e.what());
    }
  }
  setup_app(app);
  server.start();

  if (options.noWindow) {
    waitForStopSignal(stopSignals);
  } else {
    runMainLoop();
  }
  // The server goes first so no late reply or event lands on a stopped engine's sessions.
  server.stop();
  engine.stop();
  return 0;
}

}  // namespace rk::host

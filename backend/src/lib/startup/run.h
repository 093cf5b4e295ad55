// The host's start-up: assembles the engine, the UI server and the window, and runs until the
// last window closes (or, without a window, until SIGINT or SIGTERM).
#pragma once
#include "app/engine.h"
#include "lib/startup/options.h"
#include "shell/packaged_context.h"
#include "shell/ui_server.h"

namespace rk::host {

// What start-up hands to the setup hook and to the host's command tables.
struct HostApp {
  const StartupOptions& options;
  PackagedContext& context;
  Engine& engine;
  UiServer& server;
};

// Runs the application and answers the process's exit status: 0 when it ends normally. A fatal
// start-up failure throws FatalError (the caller prints it and exits with 101).
int run_app(const StartupOptions& options);

}  // namespace rk::host

// Test helper: the editor's main window around an empty page, printing every file drag the
// window reports as one JSON line, so a test can drag real files onto the real window and read
// what the page would be told.
//
//   rk_drop_window
#include <iostream>
#include <string>

#include "shell/main_window.h"

int main() {
  std::string reason;
  if (!rk::host::openDisplay(reason)) {
    std::cerr << "rk_drop_window: " << reason << "\n";
    return 1;
  }
  rk::host::WindowConfig config;
  config.label = "main";
  config.title = "ReelKite drop test";
  config.width = 800;
  config.height = 600;
  rk::host::MainWindow window(config, "about:blank", {}, [](const rk::Json& payload) {
    std::cout << rk::dumpText(payload) << std::endl;
  });
  std::cout << "ready" << std::endl;
  rk::host::runMainLoop();
  return 0;
}

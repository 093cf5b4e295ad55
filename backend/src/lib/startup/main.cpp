// The reelkite executable: parses its options and runs the application.
#include <iostream>
#include <string>
#include <variant>
#include <vector>

#include "lib/startup/options.h"
#include "lib/startup/run.h"
#include "lib/startup/startup_thread.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  auto parsed = rk::host::parseStartupOptions(args);
  if (const auto* error = std::get_if<rk::host::OptionsError>(&parsed)) {
    std::cerr << "reelkite: " << error->message << "\n";
    return 2;
  }
  try {
    return rk::host::run_app(std::get<rk::host::StartupOptions>(parsed));
  } catch (const std::exception& e) {
    std::cerr << "reelkite: " << e.what() << "\n";
    return 101;
  }
}

// The packaged context is built on a thread of its own with a large stack (parsing and
// decompressing deep data on the main thread's stack is what the 8 MiB guards against), and the
// main thread waits for it.
#pragma once
#include <stdexcept>
#include <string>

#include "shell/packaged_context.h"

namespace rk::host {

// A failure that ends start-up: its message goes to standard error and the exit status is 101.
class FatalError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr std::size_t kStartupStackBytes = 8 * 1024 * 1024;
inline constexpr const char* kStartupThreadName = "generated context creation";

// Moves the assets onto the start-up thread, builds the context there and hands it back.
// Throws FatalError when the thread cannot be made or the build fails.
PackagedContext buildPackagedContextOnStartupThread(PackagedAssets assets);

}  // namespace rk::host

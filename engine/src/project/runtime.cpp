/*
 * Keeps the one runtime the project layer shares, replaced whole by each install.
 */
#include "project/runtime.h"

#include <stdexcept>

namespace rk::project {

namespace {
ProjectRuntime& slot() {
  static ProjectRuntime runtime;
  return runtime;
}
}  // namespace

void installProjectRuntime(ProjectRuntime runtime) {
  slot() = std::move(runtime);
}

ProjectRuntime& projectRuntime() {
  auto& rt = slot();
  // The clock tells whether one was installed; reportError skips this check and can run before
  // that.
  if (!rt.clock) throw std::logic_error("the project runtime is not installed");
  return rt;
}

void reportError(const std::string& scope, const std::string& message) {
  auto& rt = slot();
  if (rt.report) rt.report(scope, message);
}

}  // namespace rk::project

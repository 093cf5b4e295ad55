// The context a project's tool host is built on: a store over the project folder with the
// program's file access, and the helper-program runner (no signal, no origin).
#pragma once
#include <memory>
#include <string>

#include "tools/host/host.h"

namespace rk::tools {

std::shared_ptr<ClientToolContext> makeNativeContext(project::ProjectId id,
                                                     const std::string& projectDir,
                                                     std::shared_ptr<const ToolServices> services);

// The default ContextBuilder of the program: the project's folder (its open document's, else
// projectDirFor, which refuses an unsafe id) and makeNativeContext; then ensureTimeline for a
// project folder that exists (failure ignored).
ContextBuilder nativeContextBuilder(std::shared_ptr<const ToolServices> services);

}  // namespace rk::tools

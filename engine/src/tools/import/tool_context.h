// What the media, import and library tools need of the tool host's context: the project's store,
// the helper-program runner, and the run's abort signal and chat origin.
#pragma once
#include <optional>

#include "lib/abort_signal.h"
#include "project/types.h"
#include "store/store.h"
#include "system/command.h"

namespace rk::import {

struct MediaToolContext {
  ProjectStoreAccess store;
  CommandRunner* runner = nullptr;
  AbortSignalPtr signal;
  std::optional<project::MutationOrigin> origin;
};

}  // namespace rk::import

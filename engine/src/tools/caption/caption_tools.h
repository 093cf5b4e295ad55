// The caption family: add_captions turns the timeline's spoken audio, or a library subtitle
// file, into caption clips on a text track in one undoable edit.
#pragma once
#include "tools/host/registry.h"

namespace rk::tools {

void registerCaptionTools(ClientToolRegistry& registry);

}  // namespace rk::tools

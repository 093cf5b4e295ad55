// The transcript family: get_transcript, the spoken words of the timeline's audio clips in
// project frames.
#pragma once
#include "tools/host/registry.h"

namespace rk::tools {

void registerTranscriptTools(ClientToolRegistry& registry);

}  // namespace rk::tools

// The 61 tools every caller (the timeline panel, the in-app assistant, MCP agents) can run, with
// the family that registers each and its effect class (the runtime boundary its run needs). The
// table knows every name from the start; whether a handler is registered for a name is the
// registry's answer (ClientToolRegistry::has), which stays truthful while families land one by
// one.
#pragma once
#include <optional>
#include <string_view>
#include <vector>

#include "contract/effects.h"

namespace rk::tools {

struct ToolInfo {
  std::string_view name;
  // The family whose registerXTools function registers the handler ("media", "timeline", ...).
  std::string_view family;
  contract::ToolEffect effect;
};

// The families in registration order: media, inspect, file, net, project, transcript, caption,
// import, web, vision, video, generation, audio, style, timeline, library, pack.
const std::vector<std::string_view>& toolFamilies();

// All 61 tools, grouped by family in registration order.
const std::vector<ToolInfo>& toolTable();
// The tool's row, or nothing for a name outside the table.
std::optional<ToolInfo> toolInfo(std::string_view name);
// The names of one family's tools, in table order.
std::vector<std::string_view> familyTools(std::string_view family);

}  // namespace rk::tools

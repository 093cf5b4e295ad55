// What the timeline tool handlers share: reading arguments (tool arguments are JSON, the
// operations take the document's own value type) and turning operation results into the facts a
// receipt carries.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "timeline/json_value.h"
#include "timeline/structure.h"
#include "tools/host/context.h"

namespace rk::tools::timeline_tools {

inline timeline::JsonValue jv(const Json& value) {
  return timeline::JsonValue(value);
}

// The value under the key, or null when absent.
const Json& arg(const Json& args, const char* key);
bool has(const Json& args, const char* key);
// The texts of a list (non-text items as their JSON text); empty for anything but a list.
std::vector<std::string> textList(const Json& value);
// A non-empty text, trimmed; nothing otherwise.
std::optional<std::string> text(const Json& value);

Json createdToJson(const std::vector<timeline::CreatedClip>& created);
Json notesOrNull(const std::vector<std::string>& notes);

}  // namespace rk::tools::timeline_tools

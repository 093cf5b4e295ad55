// Key-level access to a clip by its document key, for callers that patch clips with values they
// received as JSON (the clip property plan). The value is read by the same rules as a stored
// document, so a value of an unexpected type is kept rather than lost; null removes the key.
// Implemented by the JSON module.
#pragma once
#include <optional>
#include <string_view>

#include "timeline/json_value.h"
#include "timeline/model.h"

namespace rk::timeline {

void setClipKey(Clip& clip, std::string_view key, const JsonValue& value);
// The key's value as the document would store it; nothing when the clip does not set it.
std::optional<JsonValue> clipKey(const Clip& clip, std::string_view key);

// A clip from a stored clip record (keys it does not know land in `extra`), and back.
Clip clipFromValue(const JsonValue& record);
JsonValue clipToValue(const Clip& clip);

}  // namespace rk::timeline

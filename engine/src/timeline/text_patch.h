// Partial patches of a text clip's `style`, `transform` and `animation`: a caller sends only what
// it wants changed. Under the nested keys (outline, shadow, box, position, emphasis) a record is
// itself a partial patch; every other key, and every list, replaces; a null deletes the key.
//   base {outline {color "#000000", width 6}, size 40} + {outline {width 0}, size null}
//     -> {outline {color "#000000", width 0}}
#pragma once
#include <array>
#include <string_view>

#include "timeline/json_value.h"
#include "timeline/model.h"

namespace rk::timeline {

inline constexpr std::array<std::string_view, 5> NESTED_PATCH_KEYS = {"outline", "shadow", "box",
                                                                      "position", "emphasis"};

// A new record; neither input changes. A base that is not a record starts empty.
JsonValue mergePatch(const JsonValue& base, const JsonValue& patch);

// A bare text becomes one run [{text}]; anything else is returned unchanged, so titles and
// captions have one shape downstream.
JsonValue normalizeContent(const JsonValue& content);
TextContent normalizeContent(const TextContent& content);

}  // namespace rk::timeline

// The one JSON type of the program: insertion-ordered, so documents keep their key order and
// serialise the same way every time.
#pragma once
#include <nlohmann/json.hpp>

namespace rk {
using Json = nlohmann::ordered_json;
}  // namespace rk

// The server writes every JSON text compact, with the members of each object in the order of
// their names (byte order), whatever order the value was built or received in.
#pragma once
#include <string>

#include "lib/json.h"

namespace rk::mcp {

std::string dumpSorted(const Json& value);

}  // namespace rk::mcp

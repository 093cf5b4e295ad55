// The server writes every JSON text compact, with the members of each object in the order of
// their names (byte order), whatever order the value was built or received in. A tool's input
// schema is the exception: its properties come in the order the tool documents them (the action
// first, then what the action reads), which is how an agent reads them, so a schema keeps the
// order it was built or served in, at every level below it.
#pragma once
#include <string>

#include "lib/json.h"

namespace rk::mcp {

std::string dumpSorted(const Json& value);
// Whether the value under this member keeps its members' order (a tool's schemas).
bool keepsMemberOrder(const std::string& memberName);

}  // namespace rk::mcp

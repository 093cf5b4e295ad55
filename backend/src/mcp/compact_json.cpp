/*
 * Serializes a value recursively, sorting each object's members by name until a schema member
 * switches sorting off for everything beneath it.
 */
#include "mcp/compact_json.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace rk::mcp {
namespace {

std::string scalarText(const Json& value) {
  // Invalid UTF-8 becomes U+FFFD; the library's default handler would throw.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void write(std::string& out, const Json& value, bool keepOrder) {
  if (value.is_object()) {
    // Pointers into value, so sorting copies no keys or subtrees.
    std::vector<std::pair<const std::string*, const Json*>> members;
    members.reserve(value.size());
    for (auto it = value.begin(); it != value.end(); ++it) members.emplace_back(&it.key(), &*it);
    if (!keepOrder) {
      std::sort(members.begin(), members.end(),
                [](const auto& a, const auto& b) { return *a.first < *b.first; });
    }
    out += '{';
    bool first = true;
    for (const auto& [key, member] : members) {
      if (!first) out += ',';
      first = false;
      out += scalarText(Json(*key));
      out += ':';
      // Once set, keepOrder holds for all deeper levels: {"name":1,"inputSchema":{"z":1,"a":2}}
      // becomes {"inputSchema":{"z":1,"a":2},"name":1}.
      write(out, *member, keepOrder || keepsMemberOrder(*key));
    }
    out += '}';
    return;
  }
  if (value.is_array()) {
    out += '[';
    bool first = true;
    for (const auto& element : value) {
      if (!first) out += ',';
      first = false;
      // Array elements inherit the flag, so objects listed inside a schema stay unsorted too.
      write(out, element, keepOrder);
    }
    out += ']';
    return;
  }
  out += scalarText(value);
}

}  // namespace

bool keepsMemberOrder(const std::string& memberName) {
  return memberName == "inputSchema" || memberName == "outputSchema";
}

std::string dumpSorted(const Json& value) {
  std::string out;
  write(out, value, false);
  return out;
}

}  // namespace rk::mcp

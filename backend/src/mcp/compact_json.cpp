#include "mcp/compact_json.h"

namespace rk::mcp {
namespace {

// nlohmann::json keeps objects in a std::map, so converting into it sorts every level.
nlohmann::json toSorted(const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      nlohmann::json out = nlohmann::json::object();
      for (const auto& [key, member] : value.items()) out[key] = toSorted(member);
      return out;
    }
    case Json::value_t::array: {
      nlohmann::json out = nlohmann::json::array();
      for (const auto& element : value) out.push_back(toSorted(element));
      return out;
    }
    case Json::value_t::string:
      return value.get<std::string>();
    case Json::value_t::boolean:
      return value.get<bool>();
    case Json::value_t::number_integer:
      return value.get<std::int64_t>();
    case Json::value_t::number_unsigned:
      return value.get<std::uint64_t>();
    case Json::value_t::number_float:
      return value.get<double>();
    default:
      return nullptr;
  }
}

}  // namespace

std::string dumpSorted(const Json& value) {
  return toSorted(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace rk::mcp

#include "contract/clamp.h"

#include <cmath>

#include "contract/snapshot.h"

namespace rk::contract {

namespace {

bool hasProperties(const Json& schema) {
  return schema.is_object() && schema.contains("properties") && schema["properties"].is_object();
}

bool hasItems(const Json& schema) {
  return schema.is_object() && schema.contains("items") && schema["items"].is_object();
}

// Only a type list that names "null" declares a nullable parameter; the single word "null" does
// not.
bool declaresNull(const Json& schema) {
  if (!schema.is_object() || !schema.contains("type") || !schema["type"].is_array()) return false;
  for (const auto& t : schema["type"]) {
    if (t.is_string() && t.get<std::string>() == "null") return true;
  }
  return false;
}

bool isBlank(const Json& value, const Json& schema) {
  if (value.is_string() && value.get_ref<const std::string&>().empty()) return true;
  return value.is_null() && !declaresNull(schema);
}

Json strip(const Json& value, const Json* schema) {
  if (value.is_null() || !schema) return value;
  if (value.is_array()) {
    if (!hasItems(*schema)) return value;
    Json out = Json::array();
    for (const auto& element : value) out.push_back(strip(element, &(*schema)["items"]));
    return out;
  }
  if (value.is_object() && hasProperties(*schema)) {
    const Json& props = (*schema)["properties"];
    Json out = Json::object();
    for (const auto& [key, v] : value.items()) {
      auto it = props.find(key);
      if (it == props.end()) {
        out[key] = v;  // the name check reports it
        continue;
      }
      if (isBlank(v, *it)) continue;
      out[key] = strip(v, &*it);
    }
    return out;
  }
  return value;
}

Json clamp(const Json& value, const Json* schema) {
  if (value.is_null() || !schema || !schema->is_object()) return value;
  if (value.is_number()) {
    double n = value.get<double>();
    bool changed = false;
    if (schema->contains("minimum") && (*schema)["minimum"].is_number()) {
      double lo = (*schema)["minimum"].get<double>();
      if (n < lo) n = lo, changed = true;
    }
    if (schema->contains("maximum") && (*schema)["maximum"].is_number()) {
      double hi = (*schema)["maximum"].get<double>();
      if (n > hi) n = hi, changed = true;
    }
    if (!changed) return value;
    // Keep integers integers when the bound is whole, so an integer parameter stays one.
    // (Only inside long long's range: a bound beyond it stays a double rather than overflowing.)
    constexpr double kLongRange = 9.2e18;
    if (!value.is_number_float() && std::fabs(n) < kLongRange && n == std::trunc(n)) {
      return Json(static_cast<long long>(n));
    }
    return Json(n);
  }
  if (value.is_array()) {
    if (!hasItems(*schema)) return value;
    Json out = Json::array();
    for (const auto& element : value) out.push_back(clamp(element, &(*schema)["items"]));
    return out;
  }
  if (value.is_object() && hasProperties(*schema)) {
    const Json& props = (*schema)["properties"];
    Json out = value;
    for (auto& [key, v] : out.items()) {
      auto it = props.find(key);
      if (it != props.end()) v = clamp(v, &*it);
    }
    return out;
  }
  return value;
}

}  // namespace

Json dropStrictNullsWith(const Json& schema, const Json& args) {
  if (!hasProperties(schema)) return args;
  return strip(args, &schema);
}

Json clampArgsWith(const Json& schema, const Json& args) {
  if (!hasProperties(schema)) return args;
  return clamp(args, &schema);
}

const Json* argumentSchema(const ToolContract& contract, std::string_view name) {
  if (contract.toolByName(name)) return contract.paramSchema(name);
  return snapshotParamSchema(name);
}

Json dropStrictNulls(const ToolContract& contract, std::string_view name, const Json& args) {
  const Json* schema = argumentSchema(contract, name);
  return schema ? dropStrictNullsWith(*schema, args) : args;
}

Json clampArgs(const ToolContract& contract, std::string_view name, const Json& args) {
  const Json* schema = argumentSchema(contract, name);
  return schema ? clampArgsWith(*schema, args) : args;
}

}  // namespace rk::contract

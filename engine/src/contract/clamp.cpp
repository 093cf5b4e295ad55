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

// Walks a value down its schema, changing it in place: a list through `items`, an object that
// has `properties` through `members(object, properties)`, and any other value through
// `leaf(value, schema)`. Arguments can be large (a long text, thousands of entries) and the walks
// run on the editor thread, so nothing is copied, and a list's `items` and `properties` are
// looked up once rather than once per element.
template <class Members, class Leaf>
void walk(Json& value, const Json& schema, const Members& members, const Leaf& leaf) {
  if (value.is_array()) {
    if (!hasItems(schema)) return;
    const Json& items = schema["items"];
    const Json* itemProps = hasProperties(items) ? &items["properties"] : nullptr;
    for (auto& element : value) {
      if (!element.is_object()) {
        walk(element, items, members, leaf);
      } else if (itemProps) {
        members(element, *itemProps);
      }
    }
  } else if (value.is_object()) {
    if (hasProperties(schema)) members(value, schema["properties"]);
  } else {
    leaf(value, schema);
  }
}

void stripMembers(Json& object, const Json& props);

void strip(Json& value, const Json& schema) {
  walk(value, schema, stripMembers, [](Json&, const Json&) {});
}

// Drops the blank members the schema declares, moving what it keeps.
void stripMembers(Json& object, const Json& props) {
  auto& members = membersOf(object);
  bool dropsAny = false;
  for (auto& [key, v] : members) {
    auto it = props.find(key);
    if (it == props.end()) continue;  // an undeclared name is kept: the name check reports it
    if (isBlank(v, *it)) {
      dropsAny = true;
    } else {
      strip(v, *it);
    }
  }
  if (!dropsAny) return;
  Json kept = Json::object();
  auto& keptMembers = membersOf(kept);
  for (auto& [key, v] : members) {
    auto it = props.find(key);
    if (it == props.end() || !isBlank(v, *it)) keptMembers.emplace_back(key, std::move(v));
  }
  object = std::move(kept);
}

void clampNumber(Json& value, const Json& schema) {
  if (!value.is_number() || !schema.is_object()) return;
  double n = value.get<double>();
  bool changed = false;
  if (schema.contains("minimum") && schema["minimum"].is_number()) {
    double lo = schema["minimum"].get<double>();
    if (n < lo) n = lo, changed = true;
  }
  if (schema.contains("maximum") && schema["maximum"].is_number()) {
    double hi = schema["maximum"].get<double>();
    if (n > hi) n = hi, changed = true;
  }
  if (!changed) return;
  // Keep integers integers when the bound is whole, so an integer parameter stays one.
  // (Only inside long long's range: a bound beyond it stays a double rather than overflowing.)
  constexpr double kLongRange = 9.2e18;
  if (!value.is_number_float() && std::fabs(n) < kLongRange && n == std::trunc(n)) {
    value = static_cast<long long>(n);
  } else {
    value = n;
  }
}

void clampMembers(Json& object, const Json& props) {
  for (auto& [key, v] : membersOf(object)) {
    auto it = props.find(key);
    if (it != props.end()) walk(v, *it, clampMembers, clampNumber);
  }
}

}  // namespace

Json dropStrictNullsWith(const Json& schema, Json args) {
  if (hasProperties(schema)) strip(args, schema);
  return args;
}

Json clampArgsWith(const Json& schema, Json args) {
  if (hasProperties(schema)) walk(args, schema, clampMembers, clampNumber);
  return args;
}

const Json* argumentSchema(const ToolContract& contract, std::string_view name) {
  if (contract.toolByName(name)) return contract.paramSchema(name);
  return snapshotParamSchema(name);
}

Json dropStrictNulls(const ToolContract& contract, std::string_view name, Json args) {
  const Json* schema = argumentSchema(contract, name);
  if (!schema) return args;
  return dropStrictNullsWith(*schema, std::move(args));
}

Json clampArgs(const ToolContract& contract, std::string_view name, Json args) {
  const Json* schema = argumentSchema(contract, name);
  if (!schema) return args;
  return clampArgsWith(*schema, std::move(args));
}

}  // namespace rk::contract

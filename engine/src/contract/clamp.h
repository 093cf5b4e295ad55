// Argument clean-up against the live schemas, before a tool runs.
//
// The model calls tools in a strict mode where every declared property is present and "not set"
// arrives as null (or, for text, as ""). dropStrictNulls removes those placeholders, keeping a null
// only where the schema's type list names "null" (a truly nullable parameter such as
// set_transition's transition_in, where null removes the transition):
//   {"fps": null, "name": "", "size": {...}}  ->  {"size": {...}}          fps: "integer"
//   {"fps": null}                             ->  {"fps": null}            fps: ["integer","null"]
// clampArgs raises each number to its declared minimum, then lowers it to its maximum:
//   {"opacity": 5}  ->  {"opacity": 1}                                     opacity: 0..1
// Both walk arrays through `items` and objects through `properties`; free-form objects (no
// `properties`) are never descended into. Both take the arguments over and change them in place.
//
// The schema is the live catalog's when it lists the tool (a listed tool without parameters is
// left as given), else the build's snapshot's: a catalog that failed to load must not let strict
// nulls through as "erase this property", nor numbers past their bounds.
#pragma once
#include <string_view>

#include "contract/catalog.h"
#include "lib/json.h"

namespace rk::contract {

Json dropStrictNulls(const ToolContract& contract, std::string_view name, Json args);
Json clampArgs(const ToolContract& contract, std::string_view name, Json args);
// The schema both of the above walk: the live one for a listed tool, else the snapshot's, or null.
const Json* argumentSchema(const ToolContract& contract, std::string_view name);

// The same walks against a given schema (the tool's parameter object schema).
Json dropStrictNullsWith(const Json& schema, Json args);
Json clampArgsWith(const Json& schema, Json args);

}  // namespace rk::contract

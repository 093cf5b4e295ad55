/*
 * Builds the tool list for MCP clients from the loaded contract. Each catalog tool's parameter
 * schema is normalised to an object schema, and the hand-written project tool is appended last.
 * The list is built anew on each call, so it reflects the contract as it is at that moment.
 */
#include "mcp/tool_list.h"

#include <string>

#include "brand/brand.h"

namespace rk::bridge {

Json manageProjectTool() {
  const auto stringParam = [] { return Json{{"type", "string"}}; };
  return Json{
      {"name", MANAGE_PROJECT_NAME},
      {"description",
       "List, open, or create " + std::string(BRAND.displayName) +
           " projects. An MCP session may begin with NO project open, and every other tool acts "
           "on the open one — so call this with action='list' and then action='open' before "
           "reading or editing a timeline. action='current' reports what is open."},
      {"inputSchema", Json{{"type", "object"},
                           {"properties", Json{{"action", stringParam()},
                                               {"id", stringParam()},
                                               {"name", stringParam()},
                                               {"aspect", stringParam()},
                                               {"fps", Json{{"type", "number"}}}}},
                           {"required", Json::array({"action"})}}},
  };
}

Json toObjectSchema(const Json* schema) {
  // The null and presence checks must come first: the const lookup of "type" does not insert a
  // missing key and requires it to exist.
  const bool objectSchema = schema && schema->is_object() && schema->contains("type") &&
                            (*schema)["type"].is_string() && (*schema)["type"] == "object";
  if (!objectSchema) return Json{{"type", "object"}, {"properties", Json::object()}};
  Json out = *schema;
  out["type"] = "object";
  const auto props = schema->find("properties");
  // A missing or null "properties" becomes an empty object, so {type: "object", required: ["id"]}
  // keeps its required list and gains properties {}.
  out["properties"] = props != schema->end() && !props->is_null() ? *props : Json::object();
  return out;
}

Json mcpTools(const contract::ToolContract& contract) {
  Json tools = Json::array();
  for (const auto& tool : contract.allTools()) {
    tools.push_back(Json{{"name", tool.name},
                         {"description", tool.description},
                         {"inputSchema", toObjectSchema(contract.paramSchema(tool.name))}});
  }
  tools.push_back(manageProjectTool());
  return tools;
}

}  // namespace rk::bridge

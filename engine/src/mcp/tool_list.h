// The tool list an MCP client sees: every tool of the live catalog, in the catalog's order, with
// its description and parameter schema exactly as the service serves them, then the MCP-only
// `manage_project`. Nothing of a catalog tool is written here by hand.
#pragma once
#include "contract/catalog.h"
#include "lib/json.h"

namespace rk::bridge {

inline constexpr const char* MANAGE_PROJECT_NAME = "manage_project";

// {name, description, inputSchema} of manage_project.
Json manageProjectTool();

// The schema as an MCP input schema: an object schema is copied with `type` "object" and its own
// properties (empty when it has none), every other member kept; anything else (no schema, a type
// other than exactly "object", a list of types) becomes {type: "object", properties: {}}.
Json toObjectSchema(const Json* schema);

// [{name, description, inputSchema}...] for the loaded catalog, then manage_project.
Json mcpTools(const contract::ToolContract& contract);

}  // namespace rk::bridge

// The library_op tool: lists and edits the catalog (rows, folders, tags, notes), deletes an item
// together with every clip that uses it as one undoable step, rescans the library folder, and
// resolves references. Reads run at once; every other action runs through the project's mutation
// boundary, serialised with timeline edits and imports.
#pragma once
#include "lib/json.h"
#include "tools/import/tool_context.h"

namespace rk::library {

Task<Json> libraryOpTool(import::MediaToolContext ctx, Json args);

}  // namespace rk::library

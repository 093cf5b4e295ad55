// The file family: read_file, a project file's text for the model.
//
//   read_file {path_or_key "internals/timeline.json"}
//     -> {ok true, path "internals/timeline.json", content, truncated false, total_chars 5230}
//   read_file {path_or_key "../other/project.json"}
//     -> {ok false, error "path escapes the project or is invalid: ../other/project.json"}
//
// The path must stay inside the project folder after symbolic links are resolved, so a link
// placed in the project cannot lead the model to files elsewhere.
#pragma once
#include <cstddef>

#include "tools/host/registry.h"

namespace rk::tools {

// Content is cut to this many characters (Unicode code points).
inline constexpr std::size_t READ_FILE_MAX_CHARS = 200'000;

Task<Json> readFileTool(Json args, ToolContextPtr ctx);

void registerFileTools(ClientToolRegistry& registry);

}  // namespace rk::tools

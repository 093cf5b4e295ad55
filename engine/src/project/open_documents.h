// Which document is the authority for a project: the lookups the timeline engine, the mutation
// executor, the tool host and the MCP bridge use, without depending on the registry itself.
#pragma once
#include <functional>
#include <string>

#include "project/document.h"

namespace rk::project {

// Installed once by the wiring with the registry's getAuthority.
void setOpenDocumentResolver(std::function<DocumentPtr(const ProjectId&)> resolver);

DocumentPtr openDocumentById(const ProjectId& id);
// The folder's id is the id bound to it (a project moved by Save As), else its last segment;
// the document found is answered only when its own folder is that folder, so a folder that merely
// ends in an open project's id never reaches that project's gate.
DocumentPtr openDocumentByDir(const std::string& projectDir);

}  // namespace rk::project

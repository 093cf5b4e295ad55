/*
 * Finds a project's open document by id or folder through one resolver function kept in a static
 * slot, so callers need not know who supplies it; until one is set, lookups give null.
 */
#include "project/open_documents.h"

#include "store/data_root.h"
#include "store/paths.h"

namespace rk::project {

namespace {
std::function<DocumentPtr(const ProjectId&)>& resolverSlot() {
  static std::function<DocumentPtr(const ProjectId&)> resolver;
  return resolver;
}
}  // namespace

void setOpenDocumentResolver(std::function<DocumentPtr(const ProjectId&)> resolver) {
  resolverSlot() = std::move(resolver);
}

DocumentPtr openDocumentById(const ProjectId& id) {
  const auto& resolver = resolverSlot();
  if (!resolver || id.empty()) return nullptr;
  return resolver(id);
}

DocumentPtr openDocumentByDir(const std::string& projectDir) {
  const std::string key = folderKey(projectDir);
  std::string id = boundProjectId(key);
  // With no bound id, a folder ending in /demo is looked up as demo.
  if (id.empty()) id = baseName(key);
  if (id.empty()) return nullptr;
  auto doc = openDocumentById(id);
  if (!doc || folderKey(doc->projectDir()) != key) return nullptr;
  return doc;
}

}  // namespace rk::project

/*
 * Decides whether a project may open by loading its timeline through the store and validating it
 * in memory.
 */
#include "projects/timeline_check.h"

#include "edit/engine.h"
#include "edit_session/transition.h"
#include "project/runtime.h"
#include "projects/route.h"

namespace rk::projects {

Task<std::optional<std::string>> timelineRefusal(ProjectStoreAccess store) {
  const std::string path = joinPath({store.projectDir(), INTERNAL_DIR, "timeline.json"});
  auto probe = [store, path] { return store.exists(path); };
  // Absence is settled first: a missing file is no reason to refuse, while a load that throws
  // further down is.
  if (!co_await project::projectRuntime().files.run(std::move(probe))) co_return std::nullopt;
  std::optional<edit::Timeline> timeline;
  try {
    timeline = co_await edit::loadTimeline(store);
  } catch (const std::exception&) {
    co_return std::string(kCouldNotOpenProject);
  }
  // Only the loaded copy is passed in and it is dropped on return, so changes made to it here go
  // no further.
  const std::vector<std::string> errors = edit::canonicalizeAndValidate(*timeline);
  if (errors.empty()) co_return std::nullopt;
  co_return "timeline.json is malformed; refusing to overwrite it — " + edit::firstErrors(errors);
}

}  // namespace rk::projects

#include "projects/timeline_check.h"

#include <optional>

#include "edit/engine.h"
#include "edit_session/transition.h"
#include "project/runtime.h"

namespace rk::projects {

Task<bool> timelineOpenable(ProjectStoreAccess store) {
  const std::string path = joinPath({store.projectDir(), INTERNAL_DIR, "timeline.json"});
  auto probe = [store, path] { return store.exists(path); };
  if (!co_await project::projectRuntime().files.run(std::move(probe))) co_return true;
  std::optional<edit::Timeline> timeline;
  try {
    timeline = co_await edit::loadTimeline(store);
  } catch (const std::exception&) {
    co_return false;
  }
  co_return edit::canonicalizeAndValidate(*timeline).empty();
}

}  // namespace rk::projects

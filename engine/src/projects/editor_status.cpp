#include "projects/editor_status.h"

#include <memory>
#include <optional>
#include <string>

#include "app/route.h"
#include "edit/bus.h"

namespace rk::projects {

Json editorStatus(const Engine& engine, const ProjectLayer& layer) {
  const std::optional<std::string> id = app::routeProjectId(engine.route());
  if (!id) {
    return Json{{"projectId", nullptr}, {"loaded", false}, {"error", nullptr}, {"dirty", false}};
  }
  const auto doc = layer.documents ? layer.documents->get(*id) : nullptr;
  Json error = nullptr;
  if (!doc) {
    // The route moves only after its open ran, so a routed project without a document failed to
    // open. The route keeps why it refused (a timeline that breaks a rule says which), the store
    // the reason of a newer schema; anything else is the files.
    std::optional<std::string> refusal;
    if (layer.area && layer.area->route) {
      const RouteStanding standing = layer.area->route->standing();
      if (standing.project == *id) refusal = standing.refusal;
    }
    const Json state = layer.area ? layer.area->store->state() : Json::object();
    const std::string stored = textOf(state, "error");
    error = refusal ? *refusal : stored.empty() ? std::string(kCouldNotOpenProject) : stored;
  }
  const bool dirty = doc && doc->timeline() && doc->timeline()->isDirty();
  return Json{{"projectId", *id}, {"loaded", doc != nullptr}, {"error", error}, {"dirty", dirty}};
}

void registerEditorStatus(Engine& engine, const ProjectLayer& layer) {
  // The last dirty flag sent, so a flood of edits sends one event per flip, not one per edit.
  auto lastDirty = std::make_shared<std::optional<bool>>();
  engine.addAttachPublisher([&engine, &layer, lastDirty] {
    const Json status = editorStatus(engine, layer);
    *lastDirty = status["dirty"].get<bool>();
    engine.events().emit("editor_status", status);
  });
  // Lives as long as the process: the bus is process-wide and the engine outlives every change.
  edit::onTimelineChange(
      [&engine, &layer, lastDirty](const timeline::Timeline&, const edit::TimelineChange& change) {
        const std::optional<std::string> id = app::routeProjectId(engine.route());
        if (!id || !layer.documents) return;
        const auto doc = layer.documents->get(*id);
        if (!doc || doc->projectDir() != change.projectDir) return;
        const Json status = editorStatus(engine, layer);
        const bool dirty = status["dirty"].get<bool>();
        if (*lastDirty == dirty) return;
        *lastDirty = dirty;
        engine.events().emit("editor_status", status);
      });
}

}  // namespace rk::projects

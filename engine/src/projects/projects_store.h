// The projects store: the engine's state of the project list and of the active project, with
// the actions the UI and the MCP bridge use to create, open, rename, duplicate, save elsewhere
// and delete projects. Every action works on a fresh ProjectRegistry over the data root; every
// state change is announced to the listener (the engine sends it as projects_changed).
//
// Lives on the editor thread; actions are coroutines and may overlap. The registry serialises
// the file changes; the activation ticket orders overlapping opens.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "lib/errors.h"
#include "lib/json.h"
#include "lib/runtime.h"
#include "tools/registry/registry.h"

namespace rk::projects {

// A store action refused for the project the editor is working on.
class ProjectBusyError : public TavroError {
 public:
  explicit ProjectBusyError(const std::string& message)
      : TavroError("project_busy", message, true) {}
};

inline constexpr const char* kSwitchBeforeDeleting =
    "Switch to another project before deleting the one you're editing.";

// "9:16" 1080 x 1920, "16:9" 1920 x 1080, "1:1" 1080 x 1080; anything else is "9:16".
ProjectCanvas canvasForAspect(const std::string& aspect, double rate);

class ProjectsStore {
 public:
  using RegistryFactory = std::function<ProjectRegistry()>;
  // The project the editor is working on (the routed one), if any.
  using EditingId = std::function<std::optional<std::string>()>;
  using Listener = std::function<void(const Json& state)>;

  ProjectsStore(RegistryFactory registry, EditingId editing, Listener onChange = {});

  // {projects [{id, name, path, lastOpenedAt}], activeId, active, loading, error}
  Json state() const;
  const Json& projects() const { return projects_; }
  const Json& activeId() const { return activeId_; }
  const Json& active() const { return active_; }

  // Never throws: a failure becomes `error`.
  Task<void> refresh();
  // The new project's summary {id, name, path, settings, manifest}.
  Task<Json> create(std::string name, std::string aspect = "9:16", double rate = 30,
                    std::optional<std::string> folder = std::nullopt);
  // Marks the project active; refuses a project of a newer schema (and stores the message).
  Task<Json> open(std::string id);
  Task<void> rename(std::string id, std::string name);
  Task<Json> duplicate(std::string id, std::optional<std::string> name = std::nullopt);
  Task<Json> saveAs(std::string id, std::string destination);
  // The refusals of saveAs, judged without copying: false when the destination is the project's
  // own folder.
  Task<bool> checkSaveAsDestination(std::string id, std::string destination) const;
  // {trashFailed, error?}
  // `path`: the recorded path of the row the user pointed at, so a second entry carrying the same
  // id is never the one acted on.
  Task<Json> remove(std::string id, std::optional<std::string> path = std::nullopt);
  Task<Json> removePermanently(std::string id, std::optional<std::string> path = std::nullopt);
  // Answers the project's settings after the change.
  Task<Json> updateSettings(std::string id, std::optional<double> width,
                            std::optional<double> height, std::optional<double> fps);

  Task<Json> summary(std::string id) const;

 private:
  void changed();
  bool isEditing(const std::string& id) const;
  void forgetActive(const std::string& id);

  RegistryFactory registry_;
  EditingId editing_;
  Listener onChange_;
  Json projects_ = Json::array();
  Json activeId_ = nullptr;
  Json active_ = nullptr;
  bool loading_ = false;
  Json error_ = nullptr;
  std::uint64_t ticket_ = 0;
};

}  // namespace rk::projects

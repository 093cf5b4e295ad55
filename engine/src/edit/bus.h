// The timeline change bus: every edit, undo, redo, restore and seed notifies at once, and every
// write notifies whether it saved. The editor state listens and ignores other projects' folders.
#pragma once
#include <functional>
#include <optional>
#include <string>

#include "timeline/model.h"

namespace rk::edit {

struct TimelineChange {
  // "engine" for a change of the timeline; "saved" or "save-failed" for a write, timeline
  // unchanged; "closed" once the project's document has closed (the timeline given is empty):
  // whatever a listener kept of that project's timeline can go.
  std::string source = "engine";
  // The absolute project folder whose timeline it is.
  std::string projectDir;
  // Whether unsaved edits remain; absent from emitters that do not track it.
  std::optional<bool> dirty;
};

using TimelineListener =
    std::function<void(const timeline::Timeline& timeline, const TimelineChange& change)>;

// Returns the function that unsubscribes.
std::function<void()> onTimelineChange(TimelineListener listener);
// Calls every listener registered when the call starts; a listener's exception is swallowed so it
// affects neither the others nor the change that notified.
void emitTimelineChange(const timeline::Timeline& timeline, const std::string& source = "engine",
                        const std::string& projectDir = "",
                        std::optional<bool> dirty = std::nullopt);

}  // namespace rk::edit

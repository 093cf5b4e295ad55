#include "tools/host/editor_context.h"

#include <cmath>
#include <utility>

namespace rk::tools {

namespace {

EditorContextSnapshot& latest() {
  static EditorContextSnapshot snapshot;
  return snapshot;
}

std::optional<std::string>& shownProject() {
  static std::optional<std::string> shown;
  return shown;
}

// The last push naming a project other than the one shown: the page may describe the project it
// opened before the route's change reaches this thread, and pushes again only when something moves.
EditorContextSnapshot& heldPush() {
  static EditorContextSnapshot held;
  return held;
}

std::optional<double> numberAt(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

Json numberJson(double v) {
  // Frames are whole numbers; keep them integers on the wire. Only a value the integer type holds
  // is cast (the page's numbers are not bounded here).
  if (std::abs(v) < 9.0e18 && v == std::trunc(v)) return static_cast<long long>(v);
  return v;
}

}  // namespace

Json EditorContextSnapshot::toJson() const {
  Json out = Json::object();
  out["playheadFrame"] = playheadFrame ? numberJson(*playheadFrame) : Json(nullptr);
  out["selectedClipIds"] = selectedClipIds;
  out["selectedRange"] = selectedRange ? Json{{"startFrame", numberJson(selectedRange->startFrame)},
                                              {"endFrame", numberJson(selectedRange->endFrame)}}
                                       : Json(nullptr);
  out["selectedGap"] = selectedGap ? Json{{"trackId", selectedGap->trackId},
                                          {"atFrame", numberJson(selectedGap->atFrame)}}
                                   : Json(nullptr);
  return out;
}

EditorContextSnapshot EditorContextSnapshot::fromJson(const Json& value) {
  EditorContextSnapshot s;
  if (!value.is_object()) return s;
  s.projectId = textOf(value, "projectId");
  s.playheadFrame = numberAt(value, "playheadFrame");
  if (auto it = value.find("selectedClipIds"); it != value.end() && it->is_array()) {
    for (const auto& id : *it) {
      if (id.is_string()) s.selectedClipIds.push_back(id.get<std::string>());
    }
  }
  if (auto it = value.find("selectedRange"); it != value.end() && it->is_object()) {
    auto start = numberAt(*it, "startFrame");
    auto end = numberAt(*it, "endFrame");
    if (start && end) s.selectedRange = FrameRange{*start, *end};
  }
  if (auto it = value.find("selectedGap"); it != value.end() && it->is_object()) {
    auto at = numberAt(*it, "atFrame");
    const std::string track = textOf(*it, "trackId");
    if (at && !track.empty()) s.selectedGap = GapPoint{track, *at};
  }
  return s;
}

void setEditorContextSnapshot(EditorContextSnapshot snapshot) {
  // A push the page sent before it followed a switch describes a project the tools no longer act
  // on.
  if (!snapshot.projectId.empty() && snapshot.projectId != shownProject()) {
    heldPush() = std::move(snapshot);
    return;
  }
  latest() = std::move(snapshot);
}

void editorContextFollows(const std::optional<std::string>& shown) {
  if (shownProject() == shown) return;
  shownProject() = shown;
  EditorContextSnapshot held = std::exchange(heldPush(), EditorContextSnapshot{});
  if (shown && held.projectId == *shown) {
    latest() = std::move(held);
    return;
  }
  EditorContextSnapshot fresh;
  fresh.projectId = shown.value_or("");
  if (shown && latest().playheadFrame) fresh.playheadFrame = 0;
  latest() = std::move(fresh);
}

const EditorContextSnapshot& getEditorContextSnapshot() {
  return latest();
}

}  // namespace rk::tools

// The ambient editor context that get_timeline reports: the latest snapshot of the active
// project's playhead, selection, marked range and clicked gap, pushed by the UI's editor store
// whenever one of them changes (editor_context_set). The tool layer reads the editor's state in no
// other way. One snapshot for the program; editor thread only.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "lib/json.h"

namespace rk::tools {

struct FrameRange {
  double startFrame = 0;
  double endFrame = 0;  // half-open
};

struct GapPoint {
  std::string trackId;
  double atFrame = 0;
};

struct EditorContextSnapshot {
  // The playhead in project frames; nothing when no project is open.
  std::optional<double> playheadFrame;
  std::vector<std::string> selectedClipIds;
  std::optional<FrameRange> selectedRange;
  std::optional<GapPoint> selectedGap;

  // {playheadFrame, selectedClipIds, selectedRange {startFrame, endFrame}, selectedGap
  // {trackId, atFrame}}, nulls where unset.
  Json toJson() const;
  // Lenient: a field of the wrong shape is read as unset.
  static EditorContextSnapshot fromJson(const Json& value);
};

void setEditorContextSnapshot(EditorContextSnapshot snapshot);
// The latest snapshot; initially the empty one.
const EditorContextSnapshot& getEditorContextSnapshot();

}  // namespace rk::tools

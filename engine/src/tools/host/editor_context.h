// The ambient editor context that get_timeline reports: the latest snapshot of the shown
// project's playhead, selection, marked range and clicked gap, pushed by the UI's editor store
// whenever one of them changes (editor_context_set). The tool layer reads the editor's state in no
// other way. One snapshot for the program, and it belongs to the project the editor shows: a
// switch starts the next project's afresh (or with the page's push about it, when that came
// first), and a late push about the project left is not shown.
// Editor thread only.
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
  // The project the page described; empty when it did not say.
  std::string projectId;
  // The playhead in project frames; nothing when no project is open.
  std::optional<double> playheadFrame;
  std::vector<std::string> selectedClipIds;
  std::optional<FrameRange> selectedRange;
  std::optional<GapPoint> selectedGap;

  // {playheadFrame, selectedClipIds, selectedRange {startFrame, endFrame}, selectedGap
  // {trackId, atFrame}}, nulls where unset (what the chat and the tools show; not the project).
  Json toJson() const;
  // Lenient: a field of the wrong shape is read as unset.
  static EditorContextSnapshot fromJson(const Json& value);
};

// Not shown while it names a project other than the one shown; the last such push is kept for the
// route's next change, and shown if that change reaches the project it names.
void setEditorContextSnapshot(EditorContextSnapshot snapshot);
// The editor shows this project now (none: the project list). Another project than before starts
// as the page starts it: at frame 0 with nothing selected, or with no context at all while no page
// has described one.
void editorContextFollows(const std::optional<std::string>& shown);
// The latest snapshot; initially the empty one.
const EditorContextSnapshot& getEditorContextSnapshot();

}  // namespace rk::tools

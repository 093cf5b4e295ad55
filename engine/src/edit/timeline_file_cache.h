// The timeline last read from each timeline.json on disk, kept with the text it was read from.
//
// Until a project's first edit its document holds no timeline, and every read (an agent's
// get_timeline, a preview plan) parsed the whole file again: for a few hundred clips that parse
// was the largest part of answering. The file is still read each time, and its text compared
// with the one the kept timeline came from, so an outside change to the file is never missed.
#pragma once
#include <optional>
#include <string>

#include "timeline/model.h"

namespace rk::edit {

// The timeline of `text` (read from `path`), parsed once per distinct text; nothing when the
// text holds a JSON value that is not an object. Throws what the parse throws. Thread-safe.
std::optional<timeline::Timeline> timelineOfFileText(const std::string& path, std::string text);

}  // namespace rk::edit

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

// The timeline kept for `path` when it was read from exactly `text`. Thread-safe.
std::optional<timeline::Timeline> keptTimeline(const std::string& path, const std::string& text);
// Keeps `timeline` as the one `text`, read from `path`, holds. Thread-safe.
void keepTimeline(const std::string& path, std::string text, const timeline::Timeline& timeline);

}  // namespace rk::edit

// How a stored document's shape differed from what the typed model holds, so validation can name
// those entries where they stood. Shared by the typed and the stored-document validators only.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "timeline/model.h"

namespace rk::timeline::detail {

struct TrackShape {
  bool notObject = false;
  bool clipsNotList = false;
  // For each stored clip entry: true when it was not an object (and so is not in the track).
  std::vector<bool> clipNotObject;
};

struct DocumentShape {
  bool tracksNotList = false;
  std::vector<TrackShape> tracks;  // one per stored track entry
};

std::vector<std::string> validateWithShape(const Timeline& timeline, const DocumentShape* shape);

}  // namespace rk::timeline::detail

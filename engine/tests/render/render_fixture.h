// Small timelines for the render tests, written as the stored document (frames at 30 fps unless a
// canvas is given).
#pragma once
#include <string>

#include "lib/json.h"
#include "timeline/document_json.h"
#include "timeline/model.h"

namespace rk::render::testing {

inline timeline::Timeline doc(const std::string& tracksJson, int w = 1080, int h = 1920,
                              double fps = 30) {
  Json j = {{"units", "frames"}, {"canvas", {{"width", w}, {"height", h}, {"fps", fps}}}};
  j["tracks"] = Json::parse(tracksJson);
  return timeline::timelineFromJson(j);
}

}  // namespace rk::render::testing

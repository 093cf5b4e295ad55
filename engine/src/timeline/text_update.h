// Restyling and rewording text clips in place; timing never changes here.
//   captions: |"hi" size 40|  + {content "hello", style {size 48}}  ->  |"hello" size 48|
#pragma once
#include <string>
#include <vector>

#include "timeline/json_value.h"
#include "timeline/model.h"

namespace rk::timeline {

struct TextClipUpdated {
  std::string clip_id;
  std::string track_id;
};

struct TextUpdateResult {
  std::vector<TextClipUpdated> updated;
  std::size_t count = 0;
};

// Applies one patch ({content?, style?, transform?, animation?, rotate?}) to every listed text
// clip. Every id is checked before anything changes, so a refusal leaves the timeline untouched.
TextUpdateResult updateTextClips(Timeline& timeline, const std::vector<std::string>& clipIds,
                                 const JsonValue& patch);

}  // namespace rk::timeline

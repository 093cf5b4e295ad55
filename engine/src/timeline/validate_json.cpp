// Validation of a stored document, shapes the typed model cannot hold included.
#include "lib/json.h"
#include "timeline/document_json.h"
#include "timeline/validate.h"
#include "timeline/validate_shape.h"

namespace rk::timeline {

// Splits the document in two: a copy the typed model can hold, and a shape that records what had
// to be left out. An entry that is not an object gets a TrackShape but no track, so positions in
// shape.tracks stay those of the stored list.
std::vector<std::string> validateTimelineValue(const JsonValue& document) {
  const Json& doc = document.json();
  if (!doc.is_object()) return {"timeline must be an object"};
  detail::DocumentShape shape;
  Json holdable = doc;
  auto tracks = doc.find("tracks");
  if (tracks == doc.end() || !tracks->is_array()) {
    shape.tracksNotList = true;
    holdable["tracks"] = Json::array();
  } else {
    Json kept = Json::array();
    for (const Json& tr : *tracks) {
      detail::TrackShape ts;
      if (!tr.is_object()) {
        ts.notObject = true;
        shape.tracks.push_back(ts);
        continue;
      }
      Json track = tr;
      auto clips = tr.find("clips");
      // Missing or null clips are not recorded as a wrong shape and stay as stored.
      if (clips != tr.end() && !clips->is_null() && !clips->is_array()) {
        ts.clipsNotList = true;
        track.erase("clips");
      } else if (clips != tr.end() && clips->is_array()) {
        Json objects = Json::array();
        for (const Json& c : *clips) {
          // Flags keep the stored positions: [{}, 3, {}] gives false, true, false, while the track
          // keeps two clips.
          ts.clipNotObject.push_back(!c.is_object());
          if (c.is_object()) objects.push_back(c);
        }
        track["clips"] = std::move(objects);
      }
      shape.tracks.push_back(std::move(ts));
      kept.push_back(std::move(track));
    }
    holdable["tracks"] = std::move(kept);
  }
  return detail::validateWithShape(timelineFromJson(holdable), &shape);
}

}  // namespace rk::timeline

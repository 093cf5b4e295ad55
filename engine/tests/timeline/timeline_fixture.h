// Small builders for timeline tests: documents written as JSON text, lookups, refusal capture.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "timeline/document_json.h"
#include "timeline/errors.h"
#include "timeline/helpers.h"

namespace rk::timeline::test {

// A frames timeline on the default canvas (at `fps`) holding the given tracks JSON list.
inline Timeline doc(const std::string& tracks, int fps = 30) {
  return timelineFromJson(
      Json::parse(R"({"units":"frames","canvas":{"width":1080,"height":1920,"fps":)" +
                  std::to_string(fps) + R"(},"tracks":)" + tracks + "}"));
}

inline const Clip& clipOf(const Timeline& t, const std::string& id) {
  ConstTrackClip found = findClip(t, id);
  if (!found) throw std::runtime_error("no clip " + id);
  return *found.clip;
}

using Span = std::pair<Frame, Frame>;
inline Span S(Frame in, Frame out) {
  return {in, out};
}

inline std::pair<Frame, Frame> span(const Timeline& t, const std::string& id) {
  const Clip& c = clipOf(t, id);
  return {c.timeline_in.value_or(-1), c.timeline_out.value_or(-1)};
}

// The OpError message of fn, or "" when it did not refuse.
inline std::string refusal(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const OpError& e) {
    return e.what();
  }
  return "";
}

inline std::string trackOf(const Timeline& t, const std::string& id) {
  ConstTrackClip found = findClip(t, id);
  return found ? found.track->idText() : "";
}

}  // namespace rk::timeline::test

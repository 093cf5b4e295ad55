/*
 * Checks a timeline and returns its problems as messages; an empty list means none were found.
 * Canvas problems end the check at once, while track problems are gathered and returned before
 * clips are looked at, because clip messages and checks rely on sound tracks. Clips are then read
 * in stored order, with times turned into seconds whatever the document counts in. The previous
 * clip's span is carried along within one track, while the set of seen clip ids covers the whole
 * timeline.
 */
#include "timeline/validate.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "timeline/frames.h"
#include "timeline/validate_shape.h"

namespace rk::timeline {

namespace detail {

namespace {

// Case does not matter, and a document without units does not count as frames. The lambda takes
// unsigned char because tolower is undefined for negative values.
bool isFrames(const std::optional<std::string>& units) {
  if (!units) return false;
  std::string s = *units;
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s == "frames";
}

// A time field read like the seconds view: a stored number divided into seconds (when the
// document counts frames), a time code parsed as seconds; nothing when absent.
struct TimeField {
  // Absent and unreadable are kept apart, so a message can tell a missing field from one with a
  // bad value.
  bool present = false;
  std::optional<double> seconds;  // nothing: present but not a number or time code
};

// Converts both ways: stored values to seconds for comparing, and seconds back to frames for
// messages.
struct Reader {
  double fps;      // for printing frames
  double divisor;  // stored numbers to seconds

  // The typed value wins; otherwise the raw value kept in extra is tried as a number, then as a
  // time code. At a divisor of 30 a stored 60 becomes 2 seconds, while a time code is already in
  // seconds and is not divided. A null counts as absent.
  TimeField time(const Clip& c, const std::optional<Frame>& typed, const char* key) const {
    if (typed) return {true, static_cast<double>(*typed) / divisor};
    JsonValue raw = c.extra.get(key);
    if (!c.extra.has(key) || raw.isNull()) return {};
    if (auto n = raw.number()) return {true, *n / divisor};
    double s = 0;
    if (const std::string* text = raw.string(); text && tryParseTimestamp(*text, s))
      return {true, s};
    return {true, std::nullopt};
  }

  // Two seconds at 30 fps prints as 60, even if the document stores seconds.
  std::string frames(double seconds) const { return formatNumber(roundHalfUp(seconds * fps)); }
};

std::string idOr(const Track& t) {
  return t.id ? *t.id : "?";
}

// Shows the kind as stored, so a value that is not text, such as a number, still appears in the
// message; "undefined" means there was none.
std::string kindJson(const Track& t) {
  if (t.kind) return JsonValue(*t.kind).dump();
  if (t.extra.has("kind")) return t.extra.get("kind").dump();
  return "undefined";
}

// The span, in seconds, of the last clip on the track whose times could be read.
struct Prev {
  double start, end;
};

// The clip ids seen so far, as views of the clips' own ids (the timeline outlives the check), in
// one open-addressed table: a check of thousands of clips runs after every edit, and a node per
// id would cost an allocation per clip.
class SeenIds {
 public:
  // The size stays a power of two, which the mask in insert depends on, and at least twice the
  // expected count: 20 ids get 64 slots. A right estimate means the table never has to grow.
  explicit SeenIds(std::size_t expected) {
    std::size_t size = 16;
    while (size < expected * 2) size *= 2;
    slots_.resize(size);
  }
  // False when the id was seen before.
  bool insert(std::string_view id) {
    // At most half of the slots are filled, so the probe below always meets an empty one and ends.
    // With 16 slots, the ninth new id makes the table double first.
    if ((count_ + 1) * 2 > slots_.size()) grow();
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = std::hash<std::string_view>{}(id)&mask;; i = (i + 1) & mask) {
      // An empty slot is a view of nothing; the view of an empty id still points at its text.
      if (slots_[i].data() == nullptr) {
        slots_[i] = id;
        ++count_;
        return true;
      }
      if (slots_[i] == id) return false;
    }
  }

 private:
  void grow() {
    // Every id is placed again because its slot depends on the table size. The count restarts at 0
    // since insert counts each one, and the doubled table has room for all of them without growing
    // again.
    std::vector<std::string_view> old = std::move(slots_);
    slots_.assign(old.size() * 2, std::string_view());
    count_ = 0;
    for (std::string_view id : old)
      if (id.data() != nullptr) insert(id);
  }

  std::vector<std::string_view> slots_;
  std::size_t count_ = 0;
};

// `name` and `index` make the clip's tag in a message; most clips have no message, so the tag is
// only written out for one that does.
void checkClip(const Clip& c, const std::string& name, std::size_t index, const Reader& rd,
               std::optional<Prev>& prev, SeenIds& ids, std::vector<std::string>& errors) {
  auto tag = [&name, index] { return name + ".clips[" + std::to_string(index) + "]"; };
  // Clip ids are how every operation names a clip; two clips with one id would make edits land on
  // the wrong one.
  if (c.id && !ids.insert(*c.id)) errors.push_back(tag() + ": duplicate clip id '" + *c.id + "'");

  // Ids were recorded before any return below, so a clip with broken times still counts when
  // looking for duplicates.
  std::string kind = c.kind.value_or("");
  TimeField tin = rd.time(c, c.timeline_in, "timeline_in");
  TimeField tout = rd.time(c, c.timeline_out, "timeline_out");
  // Overlaps smaller than TOL are let through, so rounding in the conversion to seconds does not
  // raise an error.
  auto overlapCheck = [&](double start) {
    if (prev && start < prev->end - TOL)
      errors.push_back(tag() + ": timeline_in=" + rd.frames(start) +
                       " overlaps previous clip (prev timeline_out=" + rd.frames(prev->end) + ").");
  };

  // Audio and text clips get only these checks: readable times, an end after the start, and no
  // overlap. Source window, speed and transition are not looked at for them.
  if (kind == "audio" || kind == "text") {
    if (kind == "audio" && !c.media_ref)
      errors.push_back(tag() + ": audio clip missing 'media_ref'");
    if (!tin.seconds || !tout.seconds) {
      errors.push_back(tag() + ": " + kind + " clip needs numeric timeline_in/timeline_out");
      return;
    }
    if (*tout.seconds <= *tin.seconds)
      errors.push_back(tag() + ": timeline_out must be > timeline_in");
    overlapCheck(*tin.seconds);
    prev = Prev{*tin.seconds, *tout.seconds};
    return;
  }

  // Missing fields are all reported before returning, instead of only the first. These returns
  // leave prev alone, so the next clip is compared with the last one that had readable times.
  bool missing = false;
  if (!c.media_ref && !c.extra.has("media_ref")) {
    errors.push_back(tag() + ": missing field 'media_ref'");
    missing = true;
  }
  for (auto [field, tf] : {std::pair{"timeline_in", &tin}, std::pair{"timeline_out", &tout}})
    if (!tf->present) {
      errors.push_back(tag() + ": missing field '" + field + "'");
      missing = true;
    }
  if (missing) return;
  if (!tin.seconds || !tout.seconds) {
    errors.push_back(tag() + ": timeline_in/timeline_out must be a number or MM:SS.sss string");
    return;
  }
  double start = *tin.seconds, end = *tout.seconds;
  if (start < 0) errors.push_back(tag() + ": timeline_in=" + rd.frames(start) + " must be >= 0");
  if (end <= start)
    errors.push_back(tag() + ": timeline_out=" + rd.frames(end) +
                     " must be > timeline_in=" + rd.frames(start));

  TimeField sin = rd.time(c, c.source_in, "source_in");
  TimeField sout = rd.time(c, c.source_out, "source_out");
  // A clip with neither source edge skips this block. With just one of them, the absent one has no
  // seconds and the pair is reported as unreadable.
  if (sin.present || sout.present) {
    if (!sin.seconds || !sout.seconds) {
      errors.push_back(tag() + ": source_in/source_out must be a number or MM:SS.sss string");
      // The timeline span is still known here, so it is recorded for the next clip before leaving.
      prev = Prev{start, end};
      return;
    }
    // A missing or null speed counts as 1. A speed that is not a number is reported once and then
    // cleared, which skips the window checks that would need it.
    std::optional<double> speed = 1;
    if (c.speed) {
      speed = c.speed;
    } else if (c.extra.has("speed") && !c.extra.get("speed").isNull()) {
      errors.push_back(tag() + ": speed must be a number (got " + c.extra.get("speed").dump() +
                       ")");
      speed.reset();
    }
    // Tested before the division below, so a zero speed never becomes a divisor.
    if (speed && *speed <= 0) {
      errors.push_back(tag() + ": speed=" + formatNumber(*speed) + " must be > 0");
    } else if (speed) {
      double s0 = *sin.seconds, s1 = *sout.seconds;
      if (s0 < 0) errors.push_back(tag() + ": source_in=" + rd.frames(s0) + " must be >= 0");
      if (s1 <= s0)
        errors.push_back(tag() + ": source_out=" + rd.frames(s1) +
                         " must be > source_in=" + rd.frames(s0));
      if (!c.fillsSlot()) {
        // Footage from 0 to 4 seconds at 2x plays for 2 seconds, so the clip must be 2 seconds
        // long on the timeline, within TOL. Clips that fill their slot are exempt.
        double played = (s1 - s0) / *speed;
        double length = end - start;
        if (std::fabs(played - length) > TOL) {
          if (std::fabs(*speed - 1) < 1e-6)
            errors.push_back(tag() + ": source duration (" + rd.frames(s1 - s0) +
                             " frames) != timeline duration (" + rd.frames(length) +
                             " frames); renderer does not stretch.");
          else
            errors.push_back(tag() + ": (source_out-source_in)/speed = " + rd.frames(s1 - s0) +
                             "/" + formatNumber(*speed) + " = " + rd.frames(played) +
                             " frames != timeline duration (" + rd.frames(length) + " frames).");
        }
      }
    }
  }

  // A transition counts only with a non-empty kind and a finite duration above 0; anything else is
  // treated as none. The duration is converted like other stored numbers: 15 frames at 30 fps is
  // 0.5 seconds.
  std::optional<double> transition;
  if (c.transition_in && c.transition_in->kind && !c.transition_in->kind->empty() &&
      c.transition_in->duration && std::isfinite(*c.transition_in->duration) &&
      *c.transition_in->duration > 0)
    transition = *c.transition_in->duration / rd.divisor;
  // The blend needs both clips, so it may not be longer than either. Only a clip with no usable
  // transition reaches the overlap test in the last branch.
  if (transition && prev) {
    if (*transition > (end - start) + TOL || *transition > (prev->end - prev->start) + TOL)
      errors.push_back(tag() + ": transition_in.duration=" + rd.frames(*transition) +
                       " exceeds a clip's length (crossfade can't be longer than either clip).");
  } else if (transition) {
    errors.push_back(tag() + ": transition_in needs a preceding clip on the same track.");
  } else {
    overlapCheck(start);
  }
  prev = Prev{start, end};
}

}  // namespace

// The shape tells which stored entries were not objects or lists, facts the typed timeline cannot
// hold. Without it, the typed tracks and clips are taken as the full stored lists.
std::vector<std::string> validateWithShape(const Timeline& t, const DocumentShape* shape) {
  std::vector<std::string> errors;
  if (!t.canvas) return {"timeline.canvas missing or not an object"};
  const Canvas& canvas = *t.canvas;
  // The negated comparison also turns down NaN, which a plain test for <= 0 would let through.
  for (auto [key, value] : {std::pair{"width", canvas.width}, std::pair{"height", canvas.height},
                            std::pair{"fps", canvas.fps}})
    if (!value || !(*value > 0))
      return {std::string("timeline.canvas.") + key + " must be a positive number"};
  if (shape && shape->tracksNotList) return {"timeline.tracks must be a list"};

  // Stored entries line up with typed tracks once the non-objects are skipped.
  std::size_t entries = shape ? shape->tracks.size() : t.tracks.size();
  // The stored index is kept beside each track because the second pass needs it to find the
  // matching shape entry.
  std::vector<std::pair<std::size_t, const Track*>> tracks;  // stored index, track
  std::set<std::string> trackIds;
  std::size_t k = 0;
  for (std::size_t i = 0; i < entries; ++i) {
    std::string at = "tracks[" + std::to_string(i) + "]";
    if (shape && shape->tracks[i].notObject) {
      errors.push_back(at + " is not an object");
      continue;
    }
    // k moves on only for entries that are objects. If stored entry 0 is not one, stored entry 1
    // is typed track 0.
    const Track& tr = t.tracks[k++];
    tracks.push_back({i, &tr});
    if (!tr.id || tr.id->empty())
      errors.push_back(at + ".id must be a non-empty string");
    else if (!trackIds.insert(*tr.id).second)
      errors.push_back("duplicate track id '" + *tr.id + "'");
    if (!tr.kind || (*tr.kind != "video" && *tr.kind != "audio" && *tr.kind != "text"))
      errors.push_back(at + " (id='" + idOr(tr) + "'): kind must be video/audio/text (got " +
                       kindJson(tr) + ")");
    if (!tr.z) errors.push_back(at + " (id='" + idOr(tr) + "'): z must be a number");
  }
  // The clip pass reads each track's id without testing it, so it may run only once every track is
  // known to have one.
  if (!errors.empty()) return errors;

  // In a frames document stored numbers are divided by the rate; otherwise they are already
  // seconds and the divisor is 1.
  Reader rd{canvasFps(t), isFrames(t.units) ? canvasFps(t) : 1.0};
  std::size_t clipCount = 0;
  for (const auto& entry : tracks) clipCount += entry.second->clips.size();
  SeenIds clipIds(clipCount);
  for (auto [i, tr] : tracks) {
    const std::string& name = *tr->id;
    const TrackShape* ts = shape ? &shape->tracks[i] : nullptr;
    if (ts && ts->clipsNotList) {
      errors.push_back(name + ": clips must be a list");
      continue;
    }
    // Starts empty for each track, so clips on different tracks may share the same time.
    std::optional<Prev> prev;
    std::size_t stored = ts ? ts->clipNotObject.size() : tr->clips.size();
    std::size_t ci = 0;
    // j counts stored entries and appears in messages, so they point at the place in the document;
    // ci counts only the typed clips.
    for (std::size_t j = 0; j < stored; ++j) {
      if (ts && ts->clipNotObject[j]) {
        errors.push_back(name + ".clips[" + std::to_string(j) + "]: must be an object");
        continue;
      }
      checkClip(tr->clips[ci++], name, j, rd, prev, clipIds, errors);
    }
  }
  return errors;
}

}  // namespace detail

// Checks a timeline on its own, with no record of how the document was stored.
std::vector<std::string> validateTimeline(const Timeline& timeline) {
  return detail::validateWithShape(timeline, nullptr);
}

}  // namespace rk::timeline

/*
 * Turns a requested source window, length and speed into whole-frame timing, and keeps linked
 * clips in step. A request first fixes a length, the length fixes how many source frames it uses,
 * and that count places the in and out points. Media limits come last and may shorten the clip or
 * slide its window. The link functions change clips in place, while the window functions only
 * compute.
 */
#include "timeline/source_window.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "timeline/frames.h"

namespace rk::timeline {

namespace {

// Lengths and windows stay well inside exact doubles and int64, whatever the speed.
constexpr double kMaxFrames = 9007199254740991.0;

double clampFrames(double x) {
  return std::clamp(x, -kMaxFrames, kMaxFrames);
}

std::optional<double> given(const std::optional<double>& v) {
  if (v && std::isfinite(*v)) return v;
  return std::nullopt;
}

// Smallest length that plays at least one source frame: its consumption must reach 0.5 to round up
// to 1. At speed 0.25 that is 2 frames (2 * 0.25 = 0.5), at speed 2 it is 1. Speed must be above
// zero.
double shortestLength(double speed) {
  return clampFrames(std::max(1.0, std::ceil(0.5 / speed)));
}

double consumed(double length, double speed) {
  return clampFrames(roundHalfUp(length * speed));
}

// Expects a positive speed. The first guess is floor(budget / speed), raised to the shortest legal
// length. Budget 10 at speed 3 guesses 3, which uses 9 and fits; budget 0 at speed 1 is raised to
// 1, which does not fit, so the answer is 0.
double longest(double budget, double speed) {
  double shortest = shortestLength(speed);
  double len = clampFrames(std::max(shortest, std::floor(budget / speed)));
  // Step down while the rounding of the consumption overshoots; the step count is bounded, and a
  // search takes over when the speed is so extreme that single steps would not converge.
  for (int i = 0; i < 8 && len > shortest && consumed(len, speed) > budget; ++i) len -= 1;
  if (len > shortest && consumed(len, speed) > budget) {
    double lo = shortest, hi = len;  // consumed(hi) > budget
    if (consumed(lo, speed) > budget) return 0;
    // lo fits and hi does not, and each round keeps it so; the loop ends when they are neighbours,
    // which leaves lo as the last length that fits.
    while (hi - lo > 1) {
      double mid = std::floor(lo + (hi - lo) / 2);
      if (consumed(mid, speed) > budget)
        hi = mid;
      else
        lo = mid;
    }
    len = lo;
  }
  return consumed(len, speed) <= budget ? len : 0;
}

}  // namespace

Frame consumedFrames(double length, double speed) {
  return static_cast<Frame>(consumed(length, speed));
}

Frame longestFitting(double budget, double speed) {
  if (!(speed > 0)) speed = 1;
  return static_cast<Frame>(longest(budget, speed));
}

bool touchesSourceWindow(const SourceWindowRequest& request) {
  return given(request.sourceIn) || given(request.sourceOut);
}

SourceWindowResult resolveSourceWindow(const SourceWindowRequest& request,
                                       const SourceWindowState& state) {
  SourceWindowResult result;
  double speed = state.speed > 0 && std::isfinite(state.speed) ? state.speed : 1;
  std::string speedText = formatNumber(speed);
  double curIn = state.sourceIn.value_or(0);
  std::optional<double> consumption;
  if (state.sourceOut) consumption = *state.sourceOut - curIn;

  std::optional<double> wantIn, wantOut, wantDur;
  if (auto v = given(request.sourceIn)) wantIn = clampFrames(roundHalfUp(*v));
  if (auto v = given(request.sourceOut)) wantOut = clampFrames(roundHalfUp(*v));
  // The test comes before the rounding: 0.6 is ignored, not rounded up to 1.
  if (auto v = given(request.duration); v && *v >= 1) wantDur = clampFrames(roundHalfUp(*v));
  bool both = wantIn && wantOut;

  double shortest = shortestLength(speed);
  double length;
  // Length is chosen by priority: both edges, then the duration, then the old window replayed at a
  // changed speed, then the current length. A single edge does not set the length, it only says
  // where the window sits.
  if (both) {
    // In 10, out 20 at speed 3 gives 3.33, so 3 frames using 9, and the out point becomes 19. A
    // reversed window ends at the shortest length.
    length = std::max(shortest, clampFrames(roundHalfUp((*wantOut - *wantIn) / speed)));
    if (wantDur && *wantDur != length)
      result.notes.push_back("used the source window (" + formatNumber(length) + " frames at " +
                             speedText + "x); ignored duration=" + formatNumber(*wantDur) +
                             " — they disagreed on the length.");
  } else if (wantDur) {
    length = std::max(shortest, *wantDur);
  } else if (state.speedChanged && consumption && *consumption > 0) {
    length = std::max(shortest, clampFrames(roundHalfUp(*consumption / speed)));
  } else {
    length = std::max(shortest, clampFrames(state.length));
  }

  double used = consumed(length, speed);
  if (both && used != *wantOut - *wantIn)
    result.notes.push_back("snapped source_out to " + formatNumber(*wantIn + used) + " (asked " +
                           formatNumber(*wantOut) +
                           ") so the window matches a whole number of frames at " + speedText +
                           "x.");

  // An out point given alone anchors the end, and the in point is found by counting back from it.
  double inPoint = wantIn ? *wantIn : wantOut ? *wantOut - used : curIn;
  // Only the start is moved here; the length stays, so source_out lands later than asked. Out 20
  // with 50 frames used asks for -30 and becomes 0..50 if the media is long enough.
  if (inPoint < 0) {
    result.notes.push_back("source_in clamped to 0 (asked for " + formatNumber(inPoint) + ").");
    inPoint = 0;
  }

  auto remainNote = [&](double remain, double len) {
    return "only " + formatNumber(remain) +
           " source frames remain after source_in=" + formatNumber(inPoint) +
           "; shortened the clip to " + formatNumber(len) + " frames.";
  };

  if (state.totalFrames && *state.totalFrames > 0) {
    double total = *state.totalFrames;
    // Too long for the whole source. A requested in point is kept if anything fits after it: total
    // 100, in 40, speed 1 gives length 60. Otherwise the window restarts at 0; if nothing fits
    // there either, length and in point stay.
    if (used > total) {
      double fit = wantIn ? longest(std::max(0.0, total - inPoint), speed) : 0;
      if (fit > 0) {
        length = fit;
        result.notes.push_back(remainNote(total - inPoint, length));
      } else if (double whole = longest(total, speed); whole > 0) {
        inPoint = 0;
        length = whole;
        result.notes.push_back("source is only " + formatNumber(total) +
                               " frames long; shortened the clip to " + formatNumber(length) +
                               " frames.");
      }
    } else if (inPoint + used > total) {
      // The window would fit elsewhere, so only a requested in point costs length. Without one it
      // slides back: total 100, used 30, in 90 becomes 70..100.
      double fit = wantIn ? longest(std::max(0.0, total - inPoint), speed) : 0;
      if (fit > 0) {
        length = fit;
        result.notes.push_back(remainNote(total - inPoint, length));
      } else {
        inPoint = std::max(0.0, total - used);
        result.notes.push_back("clamped to the end of the source (" + formatNumber(total) +
                               " frames).");
      }
    }
    used = consumed(length, speed);
  }

  result.sourceIn = static_cast<Frame>(inPoint);
  result.sourceOut = static_cast<Frame>(clampFrames(inPoint + used));
  result.length = static_cast<Frame>(length);
  return result;
}

std::optional<FrameSpan> clipSpanToFrames(const Clip& clip, double startSeconds, double endSeconds,
                                          double fps) {
  double tin = static_cast<double>(clip.timeline_in.value_or(0));
  double tout = static_cast<double>(clip.timeline_out.value_or(0));
  double sin = static_cast<double>(clip.source_in.value_or(0));
  double speed = clip.speed && *clip.speed > 0 ? *clip.speed : 1;
  // Media seconds become source frames, lose the part trimmed before source_in, and are divided by
  // the speed. With timeline_in 100, source_in 30, speed 2 and 30 fps, second 3 maps to 100 + (90
  // - 30) / 2 = 130.
  auto map = [&](double s) { return tin + (s * fps - sin) / speed; };
  double a = map(startSeconds), b = map(endSeconds);
  // A range that only touches an edge is kept and yields an empty span there.
  if (b < tin || a > tout) return std::nullopt;
  return FrameSpan{static_cast<Frame>(roundHalfUp(std::clamp(a, tin, tout))),
                   static_cast<Frame>(roundHalfUp(std::clamp(b, tin, tout)))};
}

void dragLinkPartners(const std::vector<TrackClip>& partners, FrameSpan before, FrameSpan after,
                      std::optional<FrameSpan> window) {
  Frame dIn = after.in - before.in;
  Frame dOut = after.out - before.out;
  for (const TrackClip& p : partners) {
    Clip& c = *p.clip;
    if (c.timeline_in) *c.timeline_in += dIn;
    if (c.timeline_out) *c.timeline_out += dOut;
    if (window) {
      c.source_in = window->in;
      c.source_out = window->out;
    }
  }
}

void normalizeLinks(Timeline& timeline) {
  // Found and compared read-only; only a member that is out of step is written, so the tracks of
  // pairs already in step keep sharing their clips with the state before the edit.
  struct Member {
    std::size_t track, index;
  };
  auto clipAt = [&timeline](const Member& m) -> const Clip& {
    const ClipList& clips = timeline.tracks[m.track].clips;
    return clips[m.index];
  };
  std::map<std::string, std::vector<Member>> groups;
  std::vector<std::string> order;
  for (std::size_t t = 0; t < timeline.tracks.size(); ++t) {
    const ClipList& clips = timeline.tracks[t].clips;
    for (std::size_t i = 0; i < clips.size(); ++i) {
      const Clip& c = clips[i];
      if (c.link_group && !c.link_group->empty()) {
        auto [it, fresh] = groups.try_emplace(*c.link_group);
        if (fresh) order.push_back(*c.link_group);
        it->second.push_back({t, i});
      }
    }
  }
  for (const std::string& g : order) {
    auto& members = groups[g];
    if (members.size() < 2) continue;
    std::size_t lead = 0;
    for (std::size_t k = 0; k < members.size(); ++k)
      if (clipKind(clipAt(members[k])) != "audio") {
        lead = k;
        break;
      }
    const std::optional<double> leadSpeed = clipAt(members[lead]).speed;
    const std::optional<std::string> leadMedia = clipAt(members[lead]).media_ref;
    const Frame leadLength = clipAt(members[lead]).length();
    for (std::size_t k = 0; k < members.size(); ++k) {
      const Clip& m = clipAt(members[k]);
      if (k == lead || m.media_ref != leadMedia) continue;
      // A member without a start keeps its end and takes only the speed. A lead of 50 frames turns
      // a partner at 3..103 into 3..53.
      std::optional<Frame> out = m.timeline_out;
      if (m.timeline_in) out = *m.timeline_in + leadLength;
      // Equal values are skipped; NaN speeds compare unequal and are written as before.
      if (m.speed == leadSpeed && out == m.timeline_out) continue;
      Clip& own = timeline.tracks[members[k].track].clips[members[k].index];
      own.speed = leadSpeed;
      own.timeline_out = out;
    }
  }
}

}  // namespace rk::timeline

#include "render/layer_conform.h"

#include <algorithm>
#include <cmath>

#include "render/export_filters.h"
#include "render/frame_time.h"

namespace rk::render {

namespace {

constexpr long long earlyFramesUs = 100000;

std::string count(long long n) {
  return std::to_string(std::max(0LL, n));
}

bool unitSpeed(double speed) {
  return std::fabs(speed - 1) <= 0.000001;
}

// A video's frames picked onto canvas frames: timed in microseconds of source time from the
// window's start (the head did that) and divided by the speed, then one per canvas frame from
// clip frame `startSlot` on, the latest whose time has been reached, stamped from 0. Two
// microseconds of source time come off every stamp first, so that a frame lying exactly on a
// canvas frame (every frame at speed 1 on its own rate) is not pushed past it by the source's tick
// or the division's rounding; the nearest frame off a canvas frame at a speed of two decimals lies
// far further away. The rate filter starts at 0: it makes the start it is given a tick of its
// own, and a start between ticks shifted every frame by one.
std::vector<std::string> videoFrames(const ConformSpec& s, long long startSlot) {
  std::string stamp = unitSpeed(s.speed) ? "PTS-2" : "(PTS-2)/" + fixed(s.speed, 6);
  if (startSlot > 0)
    stamp += "-" + std::to_string(startSlot) + "/(" + std::to_string(s.fps) + "*TB)";
  return {"setpts=" + stamp, lastFrameHeld(1.0 / std::max(1, s.fps)),
          "fps=" + std::to_string(s.fps) + ":start_time=0:round=up"};
}

// Terms [from, to) joined by `op`, grouped in halves: the graph's expression parser refuses a
// chain of a hundred-odd terms, where a tree of them is only as deep as the log of their count. A
// sequence (`;`) keeps its terms' order.
std::string balanced(const std::vector<std::string>& terms, std::size_t from, std::size_t to,
                     char op) {
  if (to - from == 1) return terms[from];
  const std::size_t middle = from + (to - from) / 2;
  return "(" + balanced(terms, from, middle, op) + op + balanced(terms, middle, to, op) + ")";
}

}  // namespace

LayerFrames layerFrames(double tin, double tout, double leadIn, double hold, int fps) {
  LayerFrames f;
  f.tin = frameAt(tin, fps);
  f.tout = std::max(f.tin + 1, frameAt(tout, fps));
  f.first = std::min(f.tin, frameAt(tin - std::max(0.0, leadIn), fps));
  f.end = std::max(f.tout, frameAt(tout + std::max(0.0, hold), fps));
  return f;
}

double readStartSec(double startSec, double endSec, double atLeastSec) {
  return std::max(0.0, std::min(std::max(atLeastSec, startSec - readMarginSec), endSec - 1e-6));
}

std::string lastFrameHeld(double seconds) {
  return "tpad=stop_mode=clone:stop_duration=" + fixed(seconds, 6);
}

std::string framesBefore(long long frame) {
  return "trim=end_pts=" + std::to_string(frame);
}

Conform conformLayer(const ConformSpec& s) {
  const LayerFrames& fr = s.frames;
  const std::string rate = std::to_string(std::max(1, s.fps));
  Conform c;
  if (s.still) {
    // One picture, repeated for every frame of the layer the run shows: a playback from inside it
    // makes none of the frames before its start.
    const long long total = fr.end - fr.first;
    const long long skip =
        s.playbackFrom ? std::clamp(*s.playbackFrom - fr.first, 0LL, total - 1) : 0;
    c.head.push_back("trim=end_frame=1");
    c.tail = {"loop=loop=" + count(total - skip - 1) + ":size=1", "settb=1/" + rate,
              "setpts=N" + signedTerm(fr.first + skip)};
    return c;
  }

  // Timed in microseconds of source time from the window's start.
  c.head = readTiming(s.read, s.windowSec);
  const long long startSlot =
      s.playbackFrom ? std::clamp(*s.playbackFrom - fr.tin, 0LL, fr.own() - 1) : 0;
  // Of the frames read before the first one wanted, only the last can be shown: those more than a
  // tenth of a second before it go before any pixel is touched (sources of 10 frames a second and
  // more). A read from a key frame or the source's start may bring many.
  const long long firstUs =
      std::llround(static_cast<double>(startSlot) * s.speed * 1e6 / std::max(1, s.fps));
  if (s.read.earliestUs < firstUs - earlyFramesUs)
    c.head.push_back("trim=start_pts=" + std::to_string(firstUs - earlyFramesUs));
  c.tail = videoFrames(s, startSlot);
  // The clip's own frames: the rate filter may give more (the source window's last frame can lie
  // past the clip's end) or, at the source's end, fewer.
  c.tail.push_back(framesBefore(fr.own() - startSlot));
  // The lead-in freezes the first frame and the hold the last; frames the source ran short of are
  // the last one frozen too, as the preview shows them. A playback from inside the clip has no
  // lead-in. The pad times its frames from where its input ended, which need not be the frame
  // after the last, so the layer's frames are counted and numbered from here on.
  const long long lead = s.playbackFrom ? 0 : fr.leadIn();
  std::string pad = "tpad=";
  if (lead > 0) pad += "start_mode=clone:start=" + count(lead) + ":";
  pad += "stop_mode=clone:stop=" + count(fr.own() + fr.hold());
  c.tail.push_back(pad);
  c.tail.push_back("trim=end_frame=" + count(lead + fr.own() + fr.hold() - startSlot));
  c.tail.push_back("setpts=N" + signedTerm(fr.tin + startSlot - lead));
  return c;
}

Conform conformShared(const std::vector<ConformSpec>& clips) {
  const ConformSpec& first = clips.front();
  const std::string rate = std::to_string(std::max(1, first.fps));
  const long long base = std::llround(first.windowSec * 1e6);
  // For a clip, on a frame stamped `pts` microseconds of source time from the first window's
  // start: the canvas frame its own stage reaches the frame on, counted from the clip's first
  // (two microseconds off, over the speed, whole microseconds as a stamp is, rounded up), and
  // whether that stage picks it at all (it is read no earlier than a tenth of a second before the
  // clip's window, and reached by the clip's last frame).
  auto tick = [&](const ConformSpec& s, const std::string& pts) {
    std::string t = "(" + pts + signedTerm(base - std::llround(s.windowSec * 1e6) - 2) + ")";
    if (!unitSpeed(s.speed)) t = "trunc(" + t + "/" + fixed(s.speed, 6) + ")";
    return "ceil(" + t + "*" + rate + "/1000000)";
  };
  auto picks = [&](const ConformSpec& s, const std::string& pts) {
    return "gte(" + pts + signedTerm(base - std::llround(s.windowSec * 1e6)) + "," +
           std::to_string(-earlyFramesUs) + ")*lte(" + tick(s, pts) + "," +
           std::to_string(s.frames.own() - 1) + ")";
  };
  auto frameTime = [&](const std::string& frame) { return "(" + frame + ")*1000000/" + rate; };
  const long long from = first.frames.first, to = clips.back().frames.end;
  // Register 2 holds the last clip (counted from 1) that picked a frame: a clip's own stage shows
  // the first frame it picks from its first frame on, even one reached only after its start (a
  // source with frames further apart than the tenth of a second read before the window), so
  // that frame is stamped on its first frame, unless the clip picked a frame given to an earlier
  // clip before it.
  std::vector<std::string> any, stamps;
  std::vector<std::pair<long long, long long>> shown;
  for (std::size_t k = 0; k < clips.size(); ++k) {
    const ConformSpec& s = clips[k];
    const std::string number = std::to_string(k + 1);
    any.push_back(picks(s, "pts"));
    stamps.push_back("if(" + picks(s, "PTS") + ",if(not(ld(1)),st(0," +
                     frameTime(std::to_string(s.frames.tin) + "+if(lt(ld(2)," + number +
                               "),0,max(0," + tick(s, "PTS") + "))") +
                     ")+st(1,1))+st(2," + number + "))");
    shown.emplace_back(s.frames.first, s.frames.end);
  }
  const std::size_t n = clips.size();
  Conform c;
  c.head = readTiming(first.read, first.windowSec);
  c.head.push_back("select='gt(" + balanced(any, 0, n, '+') + ",0)'");
  // The end of the stream is stamped at the last clip's end, where no clip picks anything: its
  // last picture holds to there.
  c.head.push_back("setpts='st(0," + frameTime(std::to_string(to)) + ");st(1,0);" +
                   balanced(stamps, 0, n, ';') + ";ld(0)'");
  // Each picture holds until the next, the last one to the last clip's end, and each clip's first
  // picture is held from its first frame.
  c.tail = {"settb=1/" + rate,
            "fps=" + rate + ":start_time=" + fixed(static_cast<double>(from) / first.fps, 6),
            "select='" + framesExpr(shown, first.fps) + "'"};
  return c;
}

}  // namespace rk::render

// Canvas frames and the times the graph's filters compare against them.
//
// Every time of the timeline is a whole frame count divided by the rate, which the division and
// the six decimals the graph writes leave a hair either side of the frame's own time (frame 20 at
// 30 fps is 0.6666667 s and is written 0.666667). A filter that compares a frame's time with such
// a time decides the edge frame by that hair. So every window of the graph is decided on frame
// numbers: a clip placed from time s starts on frame frameAt(s), and a window from s to e holds the
// frames from frameAt(s) up to, not including, frameAt(e). It is written with edges half a frame
// before those frames, which no rounding of the times moves across a frame.
#pragma once
#include <string>
#include <utility>
#include <vector>

namespace rk::render {

// The canvas frame nearest a time; a time exactly between two frames goes to the later one.
long long frameAt(double seconds, int fps);

// The time half a frame before `frame` starts: a comparison with it puts that frame and the ones
// after it on one side and the earlier frames on the other. As a number, and written with six
// decimals.
double frameEdgeSec(long long frame, int fps);
std::string frameEdge(long long frame, int fps);

// "between(t,…)" holding the frames from frameAt(fromSec) up to, not including, frameAt(toSec).
std::string frameWindow(double fromSec, double toSec, int fps);

// An expression of `t` holding every canvas frame of the ranges (each first and one past the last;
// overlapping and touching ones merged, empty ones left out), however many there are: ffmpeg's
// expression parser refuses a sum of more than 100 terms, so the ranges are searched by a tree of
// "if(lt(t,…),…,…)" over their starts, with short flat sums as leaves, of which a frame evaluates
// one path. "" without a frame.
std::string framesExpr(std::vector<std::pair<long long, long long>> ranges, int fps);

}  // namespace rk::render

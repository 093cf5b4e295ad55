// The conform stage of a picture layer: its input turned into a stream at the canvas's rate that
// holds exactly the frames of the layer's span, each stamped by its canvas frame number.
//
//   canvas frames   first        tin                      tout         end
//   layer           |- lead-in -|--------- clip ----------|--- hold ---|
//   shows           clip frame 0 (frozen) | clip frames 0..C-1 | clip frame C-1 (frozen)
//
// Clip frame k of a video shows the source frame whose time has been reached at source_in +
// k x speed / fps, the rule the preview samples by. So the speed is applied to the source's own
// timestamps first, and only then does the rate filter pick one frame per canvas frame, rounding
// up: a frame whose time falls exactly on a canvas frame is that canvas frame's. A still is one
// picture repeated, timed on the canvas's rate from the start. Lead-ins, holds and the clip's own
// length are counted in whole frames, and every cut is made on frame numbers, so no filter's
// rounding of a time and no end of stream decides what a frame shows.
//
// The stage comes in two parts: `head` runs on the decoded input (a still's one picture is taken
// there), `tail` after the pixel stages. Frames are only picked and repeated, never changed, so the
// pixel stages between may run on either side of the tail; they run before it so that each source
// picture is scaled once, however often it is repeated. A stage that changes with the time (an
// animated size) runs after it, where every canvas frame passes with the canvas's time.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "render/source_read.h"

namespace rk::render {

// A layer's canvas frames (see the picture above).
struct LayerFrames {
  long long first = 0;  // the layer's first frame: the lead-in's first, or the clip's
  long long tin = 0;    // the clip's own first frame
  long long tout = 0;   // one past the clip's own last frame
  long long end = 0;    // one past the layer's last frame: the hold's last, or the clip's
  long long leadIn() const { return tin - first; }
  long long own() const { return tout - tin; }
  long long hold() const { return end - tout; }
};

// The frames of a clip on [tin, tout) seconds with a lead-in and a hold of the given seconds. The
// clip keeps at least one frame of its own.
LayerFrames layerFrames(double tin, double tout, double leadIn, double hold, int fps);

struct ConformSpec {
  LayerFrames frames;
  int fps = 30;
  double speed = 1;
  bool still = false;
  // A playback that starts inside the layer: its first canvas frame. Its frames before that are
  // not made, and those made keep the numbers the whole run gives them.
  std::optional<long long> playbackFrom;
  // For a video: how its input is read, and where its source window starts (seconds).
  VideoRead read;
  double windowSec = 0;
};

struct Conform {
  std::vector<std::string> head, tail;
};

Conform conformLayer(const ConformSpec& spec);

// The conform stage of videos shown one after another that share one read of their source (the
// first one's, reaching on to the last one's end; reader_sharing.h), in the order shown: one stream
// holding every frame of their spans, each stamped by its canvas frame, and none between them. Each
// frame the read gives goes to the first of the clips whose own stage would pick it, stamped on the
// canvas frame that clip first shows it on (its first for a frame reached before its start, and
// for the first frame it picks at all, as its own stage holds that one from its start); those
// none picks go in `head`, before any pixel is touched. In `tail` each picture is repeated onto the
// canvas frames up to the next one, and those between the clips go. The clips are played whole
// (no playback from inside), with no lead-in, and each shows only its window's frames.
Conform conformShared(const std::vector<ConformSpec>& clips);

// Where a video whose window starts at `startSec` must be read from, in source seconds: the frame
// a clip's first frame shows is the latest whose time has been reached at the window's start,
// which may lie before it (a 29.97 fps source cut at a 30 fps frame), so the read starts at least
// `readMarginSec` before it (enough for sources of 5 frames a second and more; the decoder starts
// from the key frame before anyway, so the frames read earlier cost next to nothing).
// `atLeastSec` moves it later (a playback from inside the clip), never past the window's end.
double readStartSec(double startSec, double endSec, double atLeastSec = 0);
inline constexpr double readMarginSec = 0.2;

// The filter that keeps a conformed stream's frames before canvas frame `frame`: cut on the frame
// number, as a cut on a time is not (the trim filter rounds a time to the nearest tick, and half a
// frame before a frame's start lost that frame at every other rate).
std::string framesBefore(long long frame);

// The filter that holds a stream's last frame for `seconds` more, put before a rate filter that
// picks the latest frame reached at each of its ticks (`fps`, rounding up). At the end of its input
// that filter keeps the last frame only for ticks before the end the stream states, which is that
// frame's own time plus its duration: a last frame lying between two ticks and ending before the
// second (a variable-rate source's, or any source's at another rate than the canvas's) was never
// picked, and the tick after it showed the frame before. Held for one tick, the frame reaches its
// tick; what lies past the wanted frames is cut after.
std::string lastFrameHeld(double seconds);

}  // namespace rk::render

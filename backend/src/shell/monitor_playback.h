// The window's own playback of the program monitor.
//
// Under a software GL the web view decodes, composes and hands over a large monitor's pictures
// far slower than the project's rate. While the page plays in the window it therefore sends only
// its playback clock (monitor_picture.h, kind 2); here the window composes the pictures itself
// with the export's own graph (ffmpeg from the engine's `preview_playback_plan`, started at the
// clock, scaled to the monitor's pixels) and hands each to the monitor surface for the moment the
// page's clock gives it. The page's worker draws none of them meanwhile: one road to the surface.
//
// The page is told on its own socket, with the plan generation it is for, who draws: "wait <g>"
// when a run starts (the page holds its clock and its sound, as for a late picture of its own),
// "native <g>" once the run's first picture is on the surface (shown at once; the clock goes on
// from it), and "page <g>" when the window cannot compose that timeline and the worker is to draw
// it. While the page is paused it asks for single pictures (stills, kind 4) from the same graph,
// the latest answered by "still <g>" once it is on the surface. A still's run stays open after its
// picture, held by its full pipe, so that a still further on (a frame step, a seek a little ahead)
// is read on from it rather than decoded again from the sources' key frames. Stills asked faster
// than one is composed (a scrub, frame steps) in one project are a movement: the one in hand is
// finished and shown before the latest is composed; another project ends the movement. On a pause
// (kind 3, the page's clock at its pause) it is told "paused <seconds> <g>", the time of the
// picture left on the surface and the generation that picture was composed for, so that its
// playhead can land on what was seen; "paused" alone when no picture of the window's is there.
// Clocks and stills of the paused generation or older that reach the window after the pause are
// late, and change nothing.
//
// A run starts again when what the page shows changes (its plan generation, which the page also
// moves on a seek while playing; the project; the pixel size), when the clock jumps back or runs
// far ahead of the run, and stops when the page stops playing or its socket ends. Clocks that move
// on faster than a run starts (a drag or a run of key steps while playing, either way) are a
// movement, as stills are: the run in hand shows its first picture before the latest clock's run
// replaces it, so that pictures follow the movement.
//
// Pictures composed lately (played, passed on the way to a still, or composed behind a paused one)
// are kept, each with the plan's signature, size and frame: a moment the playhead moves to whose
// picture is kept shows it at once, with no run, and what was in hand (of a moment the movement
// has left) is given up, so that a step or drag back shows a picture each step and nothing against
// the movement after it. Once a paused picture is shown and nothing else composes, a run composes
// the moments just before it into the kept pictures, so that a step back finds its picture rather
// than starting a run from the sources' key frames.
//
// The window's states for the page's monitor, and what moves them
// (MovesBetweenItsStatesAsThePageAsks walks them row by row):
//   Idle -> Starting            a clock ("wait g")
//   Starting -> Playing         the run's first picture ("native g")
//   Starting -> Starting        a clock of another generation: a picture kept of its moment shows
//                               at once and its run starts ("wait g'"); else the run in hand
//                               shows its first picture, then the latest's run starts
//   Playing -> Starting         a clock of another generation, or one the run cannot keep
//   Starting/Playing -> Pausing a pause ("paused t g" names the picture left on the surface)
//   Pausing -> StillComposing   a still asked for; later clocks and stills of the paused
//                               generation or older are refused
//   StillComposing/Scrubbing -> Idle  a still whose picture is kept: shown at once
//   StillComposing -> Scrubbing a still of another moment while one is composing
//   any -> Idle                 the page takes the picture back, or its socket ends
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ipc/ipc.h"
#include "lib/abort_signal.h"
#include "lib/process.h"
#include "shell/monitor_picture.h"

namespace rk::host {

class MonitorPlayback {
 public:
  // What the window is doing for the page's monitor.
  enum class State {
    Idle,            // nothing composing (a still may be on the surface, its run held open)
    Starting,        // playing: a run is asked for or starting ("wait"); the page holds its clock
    Playing,         // playing: the run's pictures are on the surface ("native")
    StillComposing,  // paused: the latest still is being composed
    Scrubbing,       // paused: stills come faster than one is composed; the one in hand goes first
    Pausing,         // paused: the page was told what the surface shows; late clocks are refused
  };

  // A run of a plan, on a thread of its own: hands each picture (bgr0 words, top row first) to
  // `picture`, in order, until the run ends or `abort` is raised. `picture` may wait; the run waits
  // with it (ffmpeg on its full pipe). Answers why the run failed; nothing when it ended well or
  // was stopped.
  using Composition = std::function<std::optional<std::string>(
      AbortSignal& abort, const std::function<void(std::vector<std::uint32_t> pixels)>& picture)>;
  // Makes the run of `spec`, whose pictures are `words` words each, as the playback starts it.
  // ffmpeg by default.
  using Composer = std::function<Composition(const ProcessSpec& spec, std::size_t words)>;

  struct Options {
    ipc::CommandRouter& router;
    // One text frame to one page socket.
    std::function<void(std::uint64_t session, std::string text)> tell;
    // A picture for the surface, shown at its moment.
    std::function<void(std::uint64_t session, MonitorPicture picture)> present;
    // The pictures handed over for a moment after `afterMs` (on `now`) are not to be shown.
    std::function<void(std::uint64_t session, double afterMs)> dropWaiting;
    std::string program = "ffmpeg";
    // The clock every moment is read on: the system's real-time clock, as the page's Date.now().
    // A test moves one of its own and calls timeMoved() after each move.
    std::function<double()> now = realTimeMs;
    Composer compose;  // empty: ffmpeg
  };

  explicit MonitorPlayback(Options options);
  // Stops the run and waits for its process to end.
  ~MonitorPlayback();
  MonitorPlayback(const MonitorPlayback&) = delete;
  MonitorPlayback& operator=(const MonitorPlayback&) = delete;

  // The page's playback clock; starts, keeps or restarts the run. Any thread.
  void clock(std::uint64_t session, const MonitorClock& clock);
  // The paused page's picture at the clock's time: one picture, shown at once. Any thread.
  void still(std::uint64_t session, const MonitorClock& clock);
  // The page paused at its plan generation `generation` (none: its latest the window knows):
  // stops the run and tells the page the picture on the surface. Any thread.
  void pause(std::uint64_t session, std::optional<std::uint32_t> generation);
  // The page's socket ended, or it took the picture back. Any thread.
  void stop(std::uint64_t session);
  // Whether the window draws this page's playing pictures (starting a run or showing its own).
  bool live(std::uint64_t session) const;
  State state() const;
  // The clock in `Options::now` moved: a run waiting for a picture's moment looks again.
  void timeMoved();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace rk::host

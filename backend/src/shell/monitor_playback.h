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
// the latest answered by "still <g>" once it is on the surface; asked faster than one is composed
// (a scrub, frame steps), the one in hand is finished and shown before the latest is composed. On
// a pause it is told "paused <seconds>", the time of the picture left on the surface, so that its
// playhead lands on what was seen; "paused" alone while a run has not shown its first picture (the
// page's playhead then stays where the page held it, at the seek).
//
// A run starts again when what the page shows changes (its plan generation, which the page also
// moves on a seek while playing; the project; the pixel size), when the clock jumps back or runs
// far ahead of the run, and stops when the page stops playing or its socket ends.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ipc/ipc.h"
#include "shell/monitor_picture.h"

namespace rk::host {

class MonitorPlayback {
 public:
  struct Options {
    ipc::CommandRouter& router;
    // One text frame to one page socket.
    std::function<void(std::uint64_t session, std::string text)> tell;
    // A picture for the surface, shown at its moment.
    std::function<void(std::uint64_t session, MonitorPicture picture)> present;
    // The pictures handed over for a moment after `afterMs` (the system's real-time clock) are
    // not to be shown.
    std::function<void(std::uint64_t session, double afterMs)> dropWaiting;
    std::string program = "ffmpeg";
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
  // The page paused: stops the run and tells the page the time of the picture on the surface.
  // Any thread.
  void pause(std::uint64_t session);
  // The page's socket ended, or it took the picture back. Any thread.
  void stop(std::uint64_t session);
  // Whether the window draws this page's playing pictures (starting a run or showing its own).
  bool live(std::uint64_t session) const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace rk::host

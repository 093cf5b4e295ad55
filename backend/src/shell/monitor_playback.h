// The window's own playback of the program monitor.
//
// Under a software GL the web view decodes, composes and hands over a large monitor's pictures
// far slower than the project's rate. While the page plays in the window it therefore sends only
// its playback clock (monitor_picture.h, kind 2); here the window composes the pictures itself
// with the export's own graph (ffmpeg from the engine's `preview_playback_plan`, started a little
// past the playhead, scaled to the monitor's pixels) and hands each to the monitor surface for the
// moment the page's clock gives it. The page's worker draws the pictures only until the first of
// these is on the surface, and again when the window cannot compose the timeline: it is told
// "native" and "page" on its own socket.
//
// A run starts again when what the page shows changes (its plan generation, the project, the
// pixel size), when the clock jumps back or runs far ahead of the run (a seek while playing), and
// stops when the page stops playing or its socket ends.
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
    // The pictures handed over and not yet shown are not to be shown.
    std::function<void(std::uint64_t session)> dropWaiting;
    std::string program = "ffmpeg";
  };

  explicit MonitorPlayback(Options options);
  // Stops the run and waits for its process to end.
  ~MonitorPlayback();
  MonitorPlayback(const MonitorPlayback&) = delete;
  MonitorPlayback& operator=(const MonitorPlayback&) = delete;

  // The page's playback clock; starts, keeps or restarts the run. Any thread.
  void clock(std::uint64_t session, const MonitorClock& clock);
  // The page stopped playing, or its socket ended. Any thread.
  void stop(std::uint64_t session);
  // Whether the surface shows this page's playback from the window's own run.
  bool live(std::uint64_t session) const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace rk::host

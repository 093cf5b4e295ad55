// The monitor surface on an X11 display: a child window of the editor's own window, on a display
// connection and a thread of its own, which paints each playback picture at its moment.
//
// Painted by the window's main thread, a picture waited whenever the page's update held that thread
// (every readout change of the page cost 10 to 30 ms there), and two pictures then shared one
// moment. The child window takes no input (its input shape is empty): clicks, drags and the wheel
// reach the page under it. The page's own drawing cannot lie over a child window, so what the page
// draws over the box is painted over each picture here (monitor_layers.h); it is unmapped to hide.
#pragma once
#include <cstdint>
#include <memory>

#include "shell/monitor_layers.h"
#include "shell/monitor_picture.h"

namespace rk::host {

class X11MonitorWindow {
 public:
  // A window over `parent` (an X window id on the default display), or null when the display
  // cannot be opened or the parent's pixels are not 24-bit colour in 32-bit words.
  static std::unique_ptr<X11MonitorWindow> open(unsigned long parent);
  // Stops painting and destroys the window; call it before the parent goes.
  ~X11MonitorWindow();
  X11MonitorWindow(const X11MonitorWindow&) = delete;
  X11MonitorWindow& operator=(const X11MonitorWindow&) = delete;

  // Where the page's origin lies in the parent, and the parent's device pixels per page pixel.
  struct Placement {
    int x = 0, y = 0, scale = 1;
  };
  // Queues a picture for its moment (pictures come in the order of their moments); a moment
  // earlier than the last queued one drops the queue (the page's clock went back).
  void show(std::shared_ptr<const MonitorPicture> picture, Placement placement);
  // Unmaps the window and drops the queue.
  void hide();
  // Drops the pictures queued for a moment after `afterMs`; the picture on the window stays.
  void dropWaiting(double afterMs);
  // What the page draws over the box, painted over every picture from now on (the one on the
  // window at once); null for none.
  void setLayers(std::shared_ptr<const PageLayers> layers);

 private:
  struct Impl;
  explicit X11MonitorWindow(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace rk::host

// The program monitor's picture during playback, painted by the window itself over the page.
//
// Under a software GL the web view repaints every changed part of the page on its main thread
// and hands it over as a new bitmap; a moving preview makes that the whole middle of the window
// at every picture. The preview worker therefore sends its playback pictures here instead, and a
// native surface laid over the monitor's box shows them; the page's own canvas takes over again
// when playback stops. What the page draws over the box stays on top: it is taken from the web
// view whenever the page repaints there and painted over every picture (monitor_layers.h).
#pragma once
#include <cstdint>
#include <string_view>

#include "shell/monitor_picture.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkOverlay GtkOverlay;

namespace rk::host {

// Lays the surface over the window's page, the overlay's child (hidden until a picture comes).
// Main thread only.
void attachMonitorSurface(GtkOverlay* overlay);

// Shows or hides the picture a message from the page carries (see monitor_picture.h); anything
// else is ignored. Any thread; without a window it does nothing. Each picture is shown at the
// moment it names (at once when that has passed), so pictures leave evenly spaced however unevenly
// they travel; of several due at once only the last is painted.
void showMonitorPicture(std::uint64_t session, std::string_view message);

// A picture the window composed itself for the page's socket `session` (monitor_playback.h), shown
// as one from the page would be. Any thread.
void presentMonitorPicture(std::uint64_t session, MonitorPicture picture);

// The pictures for `session` waiting for a moment after `afterMs` are not shown; the one on the
// surface stays (until the page's canvas shows the paused picture and the page hides it). Any
// thread.
void dropWaitingPictures(std::uint64_t session, double afterMs);

// The page's socket `session` ended: a picture it left on the surface goes with it.
void monitorSessionClosed(std::uint64_t session);

}  // namespace rk::host

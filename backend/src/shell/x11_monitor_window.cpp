/*
 * Keeps a painter thread that draws into an X11 child window, while the public methods only change
 * shared state under a mutex. Each turn of the painter's loop takes one job in a fixed order:
 * hide, a due picture, changed layers, then exposures and a bounded wait. The lock is dropped
 * around the X calls, so callers do not wait for drawing. The connection, window and thread are
 * made together in open, and the destructor joins the thread before it frees the X resources.
 */
#include "shell/x11_monitor_window.h"

// Before Xlib, whose macros (None, Status, Bool) would meet its headers otherwise.
#include "shell/picture_queue.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace rk::host {

namespace {

// Exposures are looked for at least this often while nothing is due.
constexpr auto kIdleWait = std::chrono::milliseconds(50);

}  // namespace

struct X11MonitorWindow::Impl {
  // Touched by the painter thread only (and by the constructor and destructor around it).
  Display* display = nullptr;
  Window window = 0;
  GC gc = nullptr;
  Visual* visual = nullptr;
  int depth = 24;
  bool mapped = false;
  // The zero size differs from every real one (at least 1 by 1), so the first paint always places
  // the window.
  int shownX = 0, shownY = 0, shownW = 0, shownH = 0;
  std::vector<std::uint32_t> composed;  // the picture with the page's layers (and alpha) on it
  std::shared_ptr<const MonitorPicture> painted;
  Placement paintedAt;
  std::shared_ptr<const PageLayers> paintedLayers;

  // Guards the fields from here down to stopping. The painter copies the shared pointers out under
  // it, so layers replaced during a paint stay alive until that paint is done.
  std::mutex mu;
  std::condition_variable wake;
  PictureQueue<Placement> waiting;
  std::shared_ptr<const PageLayers> layers;
  bool layersChanged = false;
  bool hideWanted = false;
  bool stopping = false;
  std::thread painter;

  void paint(const MonitorPicture& p, const Placement& at, const PageLayers* over) {
    const int scale = std::max(1, at.scale);
    // Both offsets are in page pixels: an origin of 10, a picture at 5 and a scale of 2 give x =
    // 30.
    const int x = at.x * scale + p.x * scale, y = at.y * scale + p.y * scale;
    // X refuses a window with a zero width or height.
    const int w = std::max(1, p.width * scale), h = std::max(1, p.height * scale);
    if (x != shownX || y != shownY || w != shownW || h != shownH) {
      XMoveResizeWindow(display, window, x, y, unsigned(w), unsigned(h));
      shownX = x;
      shownY = y;
      shownW = w;
      shownH = h;
    }
    if (!mapped) {
      XMapRaised(display, window);
      mapped = true;
    }
    const std::uint32_t* pixels = p.pixels.data();
    // At depth 32 the top byte is alpha and must be full for the picture to be opaque: 0x00336699
    // becomes 0xff336699. At depth 24 that byte is unused.
    const std::uint32_t alpha = depth == 32 ? 0xff000000u : 0;
    if (over) {
      composeLayers(p, *over, alpha, composed);
      pixels = composed.data();
    } else if (alpha != 0) {
      composed.resize(p.pixels.size());
      std::transform(p.pixels.begin(), p.pixels.end(), composed.begin(),
                     [alpha](std::uint32_t v) { return v | alpha; });
      pixels = composed.data();
    }
    // XCreateImage keeps the pointer without copying the pixels. A row is columns * 4 bytes, so
    // 640 columns take 2560.
    XImage* image = XCreateImage(display, visual, unsigned(depth), ZPixmap, 0,
                                 reinterpret_cast<char*>(const_cast<std::uint32_t*>(pixels)),
                                 unsigned(p.columns), unsigned(p.rows), 32, p.columns * 4);
    if (image) {
      // A picture a pixel over the window is cut; one smaller leaves the rest as it was.
      XPutImage(display, window, gc, image, 0, 0, 0, 0, unsigned(std::min(p.columns, w)),
                unsigned(std::min(p.rows, h)));
      // XDestroyImage would free this pointer too, but a vector owns the pixels.
      image->data = nullptr;  // the picture's own memory
      XDestroyImage(image);
    }
    // Requests gather in a client-side buffer; unflushed, the picture could miss its moment.
    XFlush(display);
  }

  // Repaints the last picture where the window was uncovered.
  void answerExposures() {
    bool exposed = false;
    // The whole backlog is read first, so many Expose events cost one repaint.
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      exposed = exposed || event.type == Expose;
    }
    if (exposed && mapped && painted) paint(*painted, paintedAt, paintedLayers.get());
  }

  void run() {
    std::unique_lock lock(mu);
    while (!stopping) {
      // Hiding comes before due pictures, so a picture queued after hide() is shown after the
      // unmap and not lost to it.
      if (hideWanted) {
        hideWanted = false;
        painted.reset();
        lock.unlock();
        if (mapped) {
          XUnmapWindow(display, window);
          XFlush(display);
          mapped = false;
        }
        lock.lock();
        continue;
      }
      if (auto due = waiting.takeDue(realTimeMs())) {
        // This paint already uses the newest layers, so a pending layer change needs no repaint of
        // its own.
        layersChanged = false;
        auto over = layers;
        lock.unlock();
        paint(*due->picture, due->tag, over.get());
        painted = std::move(due->picture);
        paintedAt = due->tag;
        paintedLayers = std::move(over);
        lock.lock();
        continue;
      }
      if (layersChanged) {
        layersChanged = false;
        auto over = layers;
        lock.unlock();
        if (mapped && painted) paint(*painted, paintedAt, over.get());
        paintedLayers = std::move(over);
        lock.lock();
        continue;
      }
      lock.unlock();
      answerExposures();
      lock.lock();
      // These may have been set while the lock was away, when nobody was waiting to be notified,
      // so they are checked again before sleeping.
      if (stopping || hideWanted || layersChanged) continue;
      if (const auto next = waiting.nextMoment(); !next) {
        wake.wait_for(lock, kIdleWait);
      } else {
        // A moment 12 ms ahead waits 12 ms, one 400 ms ahead waits 50 and looks for exposures
        // again, and one already past does not wait.
        const double wait = *next - realTimeMs();
        wake.wait_for(
            lock, std::min<std::chrono::duration<double, std::milli>>(
                      std::chrono::duration<double, std::milli>(std::max(0.0, wait)), kIdleWait));
      }
    }
  }
};

std::unique_ptr<X11MonitorWindow> X11MonitorWindow::open(unsigned long parent) {
  auto impl = std::make_unique<Impl>();
  impl->display = XOpenDisplay(nullptr);
  if (!impl->display) return nullptr;
  Display* d = impl->display;
  XWindowAttributes parentAttributes;
  int shapeEvent = 0, shapeError = 0;
  if (!XGetWindowAttributes(d, parent, &parentAttributes) ||
      (parentAttributes.depth != 24 && parentAttributes.depth != 32) ||
      !XShapeQueryExtension(d, &shapeEvent, &shapeError)) {
    XCloseDisplay(d);
    return nullptr;
  }
  impl->visual = parentAttributes.visual;
  impl->depth = parentAttributes.depth;
  XSetWindowAttributes attributes{};
  attributes.background_pixmap = None;  // nothing painted before a picture is
  attributes.border_pixel = 0;
  attributes.colormap = parentAttributes.colormap;
  attributes.event_mask = ExposureMask;
  // Starts unmapped at 1 by 1; the first paint gives it its place and shows it.
  impl->window =
      XCreateWindow(d, parent, 0, 0, 1, 1, 0, impl->depth, InputOutput, impl->visual,
                    CWBackPixmap | CWBorderPixel | CWColormap | CWEventMask, &attributes);
  // No input: the page under it keeps every click, drag and turn of the wheel.
  XShapeCombineRectangles(d, impl->window, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
  impl->gc = XCreateGC(d, impl->window, 0, nullptr);
  XSync(d, False);
  // The Impl stays at this address when its unique_ptr is moved, and the destructor joins the
  // thread before the Impl goes. Until then only the painter uses the connection.
  Impl* raw = impl.get();
  impl->painter = std::thread([raw] { raw->run(); });
  return std::unique_ptr<X11MonitorWindow>(new X11MonitorWindow(std::move(impl)));
}

X11MonitorWindow::X11MonitorWindow(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

X11MonitorWindow::~X11MonitorWindow() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->stopping = true;
  }
  impl_->wake.notify_all();
  impl_->painter.join();
  XFreeGC(impl_->display, impl_->gc);
  XDestroyWindow(impl_->display, impl_->window);
  XSync(impl_->display, False);
  XCloseDisplay(impl_->display);
}

void X11MonitorWindow::show(std::shared_ptr<const MonitorPicture> picture, Placement placement) {
  {
    std::lock_guard lock(impl_->mu);
    impl_->waiting.push(std::move(picture), placement);
  }
  impl_->wake.notify_all();
}

void X11MonitorWindow::hide() {
  {
    std::lock_guard lock(impl_->mu);
    // Cleared under the same lock as the flag, or the painter could unmap the window and then map
    // it again for an old picture.
    impl_->waiting.clear();
    impl_->hideWanted = true;
  }
  impl_->wake.notify_all();
}

void X11MonitorWindow::dropWaiting(double afterMs) {
  // No wake is needed: with fewer pictures the painter at worst wakes early and looks again.
  std::lock_guard lock(impl_->mu);
  impl_->waiting.dropAfter(afterMs);
}

void X11MonitorWindow::setLayers(std::shared_ptr<const PageLayers> layers) {
  {
    std::lock_guard lock(impl_->mu);
    impl_->layers = std::move(layers);
    // A flag, so that a change to null counts too; several changes before the painter's next turn
    // cost one repaint.
    impl_->layersChanged = true;
  }
  impl_->wake.notify_all();
}

}  // namespace rk::host

#include "shell/monitor_surface.h"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <variant>

#include "shell/main_window.h"
#include "shell/monitor_layers.h"
#include "shell/monitor_picture.h"
#include "shell/picture_queue.h"
#include "shell/x11_monitor_window.h"

namespace rk::host {

namespace {

// Whether a window laid the surface out; everything else here lives on the main thread.
std::atomic<bool> attached{false};

GtkWidget* surface = nullptr;
// The picture on the surface, the pictures waiting for their moment (in the order they came, which
// is the order of their moments), the page socket they came from, and the wake-up for the next.
std::shared_ptr<const MonitorPicture> shown;
PictureQueue<std::monostate> waiting;
std::uint64_t fromSession = 0;
guint wakeUp = 0;
// On X11 the pictures go to a child window painted by a thread of its own (x11_monitor_window.h);
// elsewhere the drawing area below paints them on the main thread.
std::unique_ptr<X11MonitorWindow> x11;
bool x11Tried = false;
// The page's web view, what it draws over the box (monitor_layers.h) and the box and scale that
// was taken for; a snapshot of it waits for the main loop's next idle moment.
GtkWidget* page = nullptr;
std::shared_ptr<const PageLayers> layers;
struct LayersBox {
  int x = 0, y = 0, width = 0, height = 0, scale = 0;
  friend bool operator==(const LayersBox&, const LayersBox&) = default;
};
LayersBox layersFor;
guint snapshotSource = 0;
bool snapshotting = false;

void closeX11Window() {
  x11.reset();
  x11Tried = false;
}

X11MonitorWindow* x11Window() {
  if (x11Tried || !surface) return x11.get();
#ifdef GDK_WINDOWING_X11
  GdkWindow* top = gtk_widget_get_window(gtk_widget_get_toplevel(surface));
  if (!top) return nullptr;  // not realized yet: asked again with the next picture
  x11Tried = true;
  if (GDK_IS_X11_WINDOW(top)) x11 = X11MonitorWindow::open(gdk_x11_window_get_xid(top));
  // Closed before the toplevel's own window goes, which takes the child window with it.
  if (x11)
    g_signal_connect(gtk_widget_get_toplevel(surface), "unrealize",
                     G_CALLBACK(+[](GtkWidget*, gpointer) { closeX11Window(); }), nullptr);
#else
  x11Tried = true;
#endif
  return x11.get();
}

// Where the page's origin lies in the toplevel's own window.
X11MonitorWindow::Placement placementOf(GtkWidget* area) {
  GtkWidget* page = gtk_widget_get_parent(area);
  GtkWidget* top = gtk_widget_get_toplevel(area);
  X11MonitorWindow::Placement at;
  gtk_widget_translate_coordinates(page, top, 0, 0, &at.x, &at.y);
  GtkAllocation window;
  gtk_widget_get_allocation(top, &window);
  at.x += window.x;
  at.y += window.y;
  at.scale = gtk_widget_get_scale_factor(area);
  return at;
}

gboolean draw(GtkWidget* widget, cairo_t* cr, gpointer) {
  if (!shown) return FALSE;
  const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, shown->columns);
  if (stride != shown->columns * 4) return FALSE;
  cairo_surface_t* image = cairo_image_surface_create_for_data(
      reinterpret_cast<unsigned char*>(const_cast<std::uint32_t*>(shown->pixels.data())),
      CAIRO_FORMAT_RGB24, shown->columns, shown->rows, stride);
  const int width = gtk_widget_get_allocated_width(widget);
  const int height = gtk_widget_get_allocated_height(widget);
  // A picture a pixel or two larger than the box (its sides rounded up to even) is painted as it
  // is, the excess cut off: a filtered scale of a large picture costs the main thread far more.
  const bool asItIs = shown->columns >= width && shown->columns <= width + 2 &&
                      shown->rows >= height && shown->rows <= height + 2;
  if (!asItIs) cairo_scale(cr, double(width) / shown->columns, double(height) / shown->rows);
  cairo_set_source_surface(cr, image, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), asItIs ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_GOOD);
  cairo_paint(cr);
  cairo_surface_destroy(image);
  if (layers && layersFor.scale > 0) {
    // Opaque or empty words: already the premultiplied form an ARGB32 surface holds.
    cairo_identity_matrix(cr);
    cairo_surface_t* over = cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(const_cast<std::uint32_t*>(layers->pixels.data())),
        CAIRO_FORMAT_ARGB32, layers->columns, layers->rows, layers->columns * 4);
    cairo_surface_set_device_scale(over, layersFor.scale, layersFor.scale);
    cairo_set_source_surface(cr, over, 0, 0);
    cairo_paint(cr);
    cairo_surface_destroy(over);
  }
  return TRUE;
}

// Takes what the page draws over the box of the picture on the surface, and hands it to the
// painter when it changed.
void takeLayers() {
  if (snapshotSource != 0) g_source_remove(snapshotSource);
  snapshotSource = 0;
  if (!shown || !page || !gtk_widget_get_realized(page)) return;
  const LayersBox box{shown->x, shown->y, shown->width, shown->height,
                      std::max(1, gtk_widget_get_scale_factor(page))};
  const int columns = box.width * box.scale, rows = box.height * box.scale;
  cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, columns, rows);
  cairo_surface_set_device_scale(image, box.scale, box.scale);
  cairo_t* cr = cairo_create(image);
  cairo_translate(cr, -box.x, -box.y);
  snapshotting = true;  // the page's draw below is not a change of the page
  gtk_widget_draw(page, cr);
  snapshotting = false;
  cairo_destroy(cr);
  cairo_surface_flush(image);
  auto taken =
      pageLayersOf(reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(image)),
                   columns, rows, cairo_image_surface_get_stride(image));
  cairo_surface_destroy(image);
  const bool same = layersFor == box && (taken && layers ? *taken == *layers : taken == layers);
  layersFor = box;
  if (same) return;
  layers = std::move(taken);
  if (x11)
    x11->setLayers(layers);
  else if (surface)
    gtk_widget_queue_draw(surface);
}

// The page repainted part of itself: what lies over the box is taken again once the page's
// drawing is done, when that part reaches the box of a picture on the surface.
gboolean pageDrawn(GtkWidget*, cairo_t* cr, gpointer) {
  if (snapshotting || !shown || snapshotSource != 0) return FALSE;
  cairo_rectangle_list_t* clip = cairo_copy_clip_rectangle_list(cr);
  bool reaches = clip->status != CAIRO_STATUS_SUCCESS;  // a clip that is no list: take it anyway
  for (int i = 0; !reaches && i < clip->num_rectangles; ++i) {
    const cairo_rectangle_t& r = clip->rectangles[i];
    reaches = r.x < shown->x + shown->width && r.x + r.width > shown->x &&
              r.y < shown->y + shown->height && r.y + r.height > shown->y;
  }
  cairo_rectangle_list_destroy(clip);
  if (reaches)
    snapshotSource = g_idle_add_full(
        G_PRIORITY_HIGH_IDLE,
        +[](gpointer) -> gboolean {
          snapshotSource = 0;
          takeLayers();
          return G_SOURCE_REMOVE;
        },
        nullptr, nullptr);
  return FALSE;
}

void hide() {
  shown.reset();
  waiting.clear();
  layers.reset();
  layersFor = {};
  if (x11) {
    x11->hide();
    x11->setLayers(nullptr);
  }
  if (surface) gtk_widget_hide(surface);
}

// Whether the page's layers were taken for the box `picture` is shown in.
bool layersFit(const MonitorPicture& picture) {
  return layersFor.x == picture.x && layersFor.y == picture.y && layersFor.width == picture.width &&
         layersFor.height == picture.height && page != nullptr &&
         layersFor.scale == std::max(1, gtk_widget_get_scale_factor(page));
}

void present(std::shared_ptr<const MonitorPicture> picture) {
  shown = std::move(picture);
  if (!layersFit(*shown)) takeLayers();
  if (!surface) return;
  const bool placed = gtk_widget_get_visible(surface) && gtk_widget_get_realized(surface) &&
                      gtk_widget_get_margin_start(surface) == shown->x &&
                      gtk_widget_get_margin_top(surface) == shown->y &&
                      gtk_widget_get_allocated_width(surface) == shown->width &&
                      gtk_widget_get_allocated_height(surface) == shown->height;
  if (!placed) {
    gtk_widget_set_margin_start(surface, shown->x);
    gtk_widget_set_margin_top(surface, shown->y);
    gtk_widget_set_size_request(surface, shown->width, shown->height);
    gtk_widget_show(surface);
    gtk_widget_queue_draw(surface);
    return;
  }
  // Painted now rather than at the window's next frame, which comes when the page's own updates
  // let it and then shows only the last of the pictures due meanwhile.
  GdkWindow* window = gtk_widget_get_window(surface);
  const cairo_rectangle_int_t box{0, 0, shown->width, shown->height};
  cairo_region_t* region = cairo_region_create_rectangle(&box);
  GdkDrawingContext* context = gdk_window_begin_draw_frame(window, region);
  draw(surface, gdk_drawing_context_get_cairo_context(context), nullptr);
  gdk_window_end_draw_frame(window, context);
  cairo_region_destroy(region);
}

// Shows the last picture whose moment has come and waits for the next one's.
void showDue() {
  if (wakeUp != 0) g_source_remove(wakeUp);
  wakeUp = 0;
  if (auto due = waiting.takeDue(realTimeMs())) present(std::move(due->picture));
  const auto next = waiting.nextMoment();
  if (!next) return;
  const double wait = *next - realTimeMs();
  // Ahead of the web view's own sources when both are due: a picture painted late by the time
  // the page's update takes shares its moment with the next one.
  wakeUp = g_timeout_add_full(
      G_PRIORITY_HIGH, guint(std::max(1.0, std::ceil(wait))),
      +[](gpointer) -> gboolean {
        wakeUp = 0;
        showDue();
        return G_SOURCE_REMOVE;
      },
      nullptr, nullptr);
}

void arrive(std::shared_ptr<const MonitorPicture> picture, std::uint64_t session) {
  fromSession = session;
  if (!picture->show) {
    hide();
    return;
  }
  if (X11MonitorWindow* window = x11Window()) {
    // What the page draws over this box is on the first picture painted there.
    const bool moved = !shown || !layersFit(*picture);
    shown = picture;
    if (moved) takeLayers();
    window->show(std::move(picture), placementOf(surface));
    return;
  }
  waiting.push(std::move(picture));
  showDue();
}

}  // namespace

void attachMonitorSurface(GtkOverlay* overlay) {
  page = gtk_bin_get_child(GTK_BIN(overlay));
  if (page) {
    g_signal_connect(page, "draw", G_CALLBACK(pageDrawn), nullptr);
    g_signal_connect(page, "destroy", G_CALLBACK(+[](GtkWidget* w, gpointer) {
                       if (page == w) page = nullptr;
                     }),
                     nullptr);
  }
  GtkWidget* area = gtk_drawing_area_new();
  gtk_widget_set_halign(area, GTK_ALIGN_START);
  gtk_widget_set_valign(area, GTK_ALIGN_START);
  gtk_widget_set_no_show_all(area, TRUE);
  g_signal_connect(area, "draw", G_CALLBACK(draw), nullptr);
  g_signal_connect(area, "destroy", G_CALLBACK(+[](GtkWidget* w, gpointer) {
                     closeX11Window();
                     if (surface == w) surface = nullptr;
                   }),
                   nullptr);
  gtk_overlay_add_overlay(overlay, area);
  // Clicks, drags and the wheel go to the page underneath, as on its own canvas.
  gtk_overlay_set_overlay_pass_through(overlay, area, TRUE);
  surface = area;
  attached = true;
}

void showMonitorPicture(std::uint64_t session, std::string_view message) {
  auto picture = parseMonitorPicture(message);
  if (picture) presentMonitorPicture(session, std::move(*picture));
}

void presentMonitorPicture(std::uint64_t session, MonitorPicture picture) {
  if (!attached) return;
  postToMainLoop([picture = std::make_shared<const MonitorPicture>(std::move(picture)),
                  session]() mutable { arrive(std::move(picture), session); });
}

void dropWaitingPictures(std::uint64_t session, double afterMs) {
  if (!attached) return;
  postToMainLoop([session, afterMs] {
    if (session != fromSession) return;
    waiting.dropAfter(afterMs);
    if (x11) x11->dropWaiting(afterMs);
  });
}

void monitorSessionClosed(std::uint64_t session) {
  if (!attached) return;
  postToMainLoop([session] {
    if (session == fromSession) hide();
  });
}

}  // namespace rk::host

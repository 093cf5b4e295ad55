#include "shell/monitor_surface.h"

#include <gtk/gtk.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "shell/main_window.h"
#include "shell/monitor_picture.h"

namespace rk::host {

namespace {

// Main thread only.
GtkWidget* surface = nullptr;

std::mutex latestMu;
std::shared_ptr<const MonitorPicture> latest;  // the picture to show next; hidden when !show
std::uint64_t latestSession = 0;               // the page socket it came from
std::atomic<bool> updatePosted{false};

std::shared_ptr<const MonitorPicture> current() {
  std::lock_guard lock(latestMu);
  return latest;
}

gboolean draw(GtkWidget* widget, cairo_t* cr, gpointer) {
  const auto picture = current();
  if (!picture || !picture->show) return FALSE;
  const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, picture->columns);
  if (stride != picture->columns * 4) return FALSE;
  cairo_surface_t* image = cairo_image_surface_create_for_data(
      reinterpret_cast<unsigned char*>(const_cast<std::uint32_t*>(picture->pixels.data())),
      CAIRO_FORMAT_RGB24, picture->columns, picture->rows, stride);
  const double sx = double(gtk_widget_get_allocated_width(widget)) / picture->columns;
  const double sy = double(gtk_widget_get_allocated_height(widget)) / picture->rows;
  cairo_scale(cr, sx, sy);
  cairo_set_source_surface(cr, image, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr),
                           sx == 1.0 && sy == 1.0 ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_GOOD);
  cairo_paint(cr);
  cairo_surface_destroy(image);
  return TRUE;
}

void update() {
  updatePosted = false;
  if (!surface) return;
  const auto picture = current();
  if (!picture || !picture->show) {
    gtk_widget_hide(surface);
    return;
  }
  gtk_widget_set_margin_start(surface, picture->x);
  gtk_widget_set_margin_top(surface, picture->y);
  gtk_widget_set_size_request(surface, picture->width, picture->height);
  gtk_widget_show(surface);
  gtk_widget_queue_draw(surface);
}

}  // namespace

void attachMonitorSurface(GtkOverlay* overlay) {
  GtkWidget* area = gtk_drawing_area_new();
  gtk_widget_set_halign(area, GTK_ALIGN_START);
  gtk_widget_set_valign(area, GTK_ALIGN_START);
  gtk_widget_set_no_show_all(area, TRUE);
  g_signal_connect(area, "draw", G_CALLBACK(draw), nullptr);
  g_signal_connect(area, "destroy", G_CALLBACK(+[](GtkWidget* w, gpointer) {
                     if (surface == w) surface = nullptr;
                   }),
                   nullptr);
  gtk_overlay_add_overlay(overlay, area);
  // Clicks, drags and the wheel go to the page underneath, as on its own canvas.
  gtk_overlay_set_overlay_pass_through(overlay, area, TRUE);
  surface = area;
}

void showMonitorPicture(std::uint64_t session, std::string_view message) {
  auto picture = parseMonitorPicture(message);
  if (!picture) return;
  {
    std::lock_guard lock(latestMu);
    latest = std::make_shared<const MonitorPicture>(std::move(*picture));
    latestSession = session;
  }
  if (!updatePosted.exchange(true)) postToMainLoop(update);
}

void monitorSessionClosed(std::uint64_t session) {
  {
    std::lock_guard lock(latestMu);
    if (!latest || !latest->show || latestSession != session) return;
    latest = std::make_shared<const MonitorPicture>();
  }
  if (!updatePosted.exchange(true)) postToMainLoop(update);
}

}  // namespace rk::host

#include "shell/main_window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace rk::host {

namespace {

std::atomic<int> liveWindows{0};
GtkWidget* currentMainWindow = nullptr;

// The preview composites in a worker with WebGL2, which this engine keeps behind a feature flag.
void enableWebGlInWorkers(WebKitSettings* settings) {
#if WEBKIT_CHECK_VERSION(2, 42, 0)
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (std::strcmp(webkit_feature_get_identifier(feature), "AllowWebGLInWorkers") == 0) {
      webkit_settings_set_feature_enabled(settings, feature, TRUE);
    }
  }
  webkit_feature_list_unref(features);
#else
  (void)settings;
#endif
}

}  // namespace

bool openDisplay(std::string& reason) {
  if (gtk_init_check(nullptr, nullptr)) return true;
  reason = "cannot open a display (no X server or Wayland compositor is reachable)";
  return false;
}

MainWindow::MainWindow(const WindowConfig& config, const std::string& url,
                       std::function<void()> onCloseRequest, FileDragSink onFileDrag)
    : onCloseRequest_(std::move(onCloseRequest)) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!window_) throw std::runtime_error("cannot create the window " + config.label);
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_set_title(window, config.title.c_str());
  gtk_window_set_default_size(window, config.width, config.height);
  gtk_window_set_resizable(window, config.resizable);
  GdkGeometry geometry{};
  geometry.min_width = config.minWidth;
  geometry.min_height = config.minHeight;
  gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);

  WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_webgl(settings, TRUE);
  webkit_settings_set_enable_webaudio(settings, TRUE);
  // The editor's own player starts playback from code.
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  enableWebGlInWorkers(settings);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view));
  if (onFileDrag) installFileDrops(GTK_WIDGET(view), std::move(onFileDrag));

  // A close request is held while the guard asks the page (which may ask the user to save).
  g_signal_connect(window_, "delete-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     auto* me = static_cast<MainWindow*>(self);
                     if (!me->onCloseRequest_) return FALSE;
                     me->onCloseRequest_();
                     return TRUE;
                   }),
                   this);
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     auto* me = static_cast<MainWindow*>(self);
                     if (currentMainWindow == me->window_) currentMainWindow = nullptr;
                     me->window_ = nullptr;
                     if (--liveWindows == 0 && gtk_main_level() > 0) gtk_main_quit();
                   }),
                   this);
  ++liveWindows;
  currentMainWindow = window_;
  webkit_web_view_load_uri(view, url.c_str());
  gtk_widget_show_all(window_);
}

MainWindow::~MainWindow() {
  close();
}

void MainWindow::close() {
  if (window_) gtk_widget_destroy(window_);
}

GtkWidget* MainWindow::currentWidget() {
  return currentMainWindow;
}

void runMainLoop() {
  if (liveWindows > 0) gtk_main();
}

void postToMainLoop(std::function<void()> work) {
  auto* heap = new std::function<void()>(std::move(work));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace rk::host

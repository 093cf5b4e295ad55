#include "shell/main_window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

#include "shell/monitor_surface.h"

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

// Whether the page's GL will be a software rasteriser: forced by LIBGL_ALWAYS_SOFTWARE (read as
// the GL library reads it), or no GPU render node to draw with.
bool softwareGl() {
  if (const char* forced = std::getenv("LIBGL_ALWAYS_SOFTWARE")) {
    for (const char* yes : {"1", "true", "yes", "y"})
      if (g_ascii_strcasecmp(forced, yes) == 0) return true;
  }
  GDir* dri = g_dir_open("/dev/dri", 0, nullptr);
  if (!dri) return true;
  bool renderNode = false;
  while (const char* name = g_dir_read_name(dri))
    renderNode = renderNode || g_str_has_prefix(name, "renderD");
  g_dir_close(dri);
  return !renderNode;
}

// The address that reloads the page after its web process ended: the page it showed (same
// origin, so the project stays open), else the first address; `recovered` makes the page tell
// the user in one line.
std::string recoveryUrl(const std::string& first, const char* current) {
  const auto origin = [](const std::string& u) {
    const auto scheme = u.find("://");
    return scheme == std::string::npos ? u : u.substr(0, u.find('/', scheme + 3));
  };
  std::string url = current && origin(current) == origin(first) ? current : first;
  if (const auto hash = url.find('#'); hash != std::string::npos) url.erase(hash);
  return url + (url.find('?') == std::string::npos ? "?" : "&") + "recovered=1";
}

const char* terminationText(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "ran out of memory";
#if WEBKIT_CHECK_VERSION(2, 34, 0)
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "was ended";
#endif
  }
  return "ended";
}

// After a press no tooltip shows until the pointer moves, as GTK means it. The web view hands the
// window the tooltip of the element under the pointer a moment after the pointer arrives; a click
// made at once (a right-click opening a menu under the pointer) had its press hide tooltips
// before that came, and the late tooltip was then drawn over the menu's first items.
void holdTooltipsAfterPress(GtkWidget* view) {
  struct Held {
    bool held = false;
    double x = 0;
    double y = 0;
  };
  auto* held = new Held;
  g_object_set_data_full(G_OBJECT(view), "rk-tooltips-held", held,
                         [](gpointer data) { delete static_cast<Held*>(data); });
  g_signal_connect(view, "button-press-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventButton* e, gpointer data) -> gboolean {
                     auto* h = static_cast<Held*>(data);
                     h->held = true;
                     h->x = e->x_root;
                     h->y = e->y_root;
                     return FALSE;
                   }),
                   held);
  g_signal_connect(view, "motion-notify-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventMotion* e, gpointer data) -> gboolean {
                     auto* h = static_cast<Held*>(data);
                     if (e->x_root != h->x || e->y_root != h->y) h->held = false;
                     return FALSE;
                   }),
                   held);
  g_signal_connect(
      view, "query-tooltip",
      G_CALLBACK(+[](GtkWidget* w, gint, gint, gboolean, GtkTooltip*, gpointer data) -> gboolean {
        if (!static_cast<Held*>(data)->held) return FALSE;
        g_signal_stop_emission_by_name(w, "query-tooltip");
        return FALSE;
      }),
      held);
}

// What the web view's own menu may offer: editing the text of a field or copying selected text.
// Its other items are a browser's (Back, Forward, Stop, Reload, open or save in a new window): none
// means anything in the editor's window, and Reload starts the page over, dropping what only the
// page holds (an assistant turn running there, a message being typed, a dialog's choices).
bool editsText(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
    case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
#if WEBKIT_CHECK_VERSION(2, 26, 0)
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
#endif
#if WEBKIT_CHECK_VERSION(2, 30, 0)
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
#endif
      return true;
    default:
      return false;
  }
}

std::vector<WebKitContextMenuItem*> itemsOf(WebKitContextMenu* menu) {
  std::vector<WebKitContextMenuItem*> items;
  for (GList* i = webkit_context_menu_get_items(menu); i; i = i->next)
    items.push_back(WEBKIT_CONTEXT_MENU_ITEM(i->data));
  return items;
}

// The web view's own menu keeps its text editing items alone, and opens only when some are left
// (the answer): where the page opens no menu of its own (an empty corner of a panel), a
// right-click shows none.
gboolean trimToTextEditing(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                           gpointer) {
  for (WebKitContextMenuItem* item : itemsOf(menu)) {
    if (webkit_context_menu_item_is_separator(item)) continue;
    if (!editsText(webkit_context_menu_item_get_stock_action(item)))
      webkit_context_menu_remove(menu, item);
  }
  // No separator first, last or after another.
  bool afterItem = false;
  WebKitContextMenuItem* trailing = nullptr;
  for (WebKitContextMenuItem* item : itemsOf(menu)) {
    const bool separator = webkit_context_menu_item_is_separator(item);
    if (separator && !afterItem) {
      webkit_context_menu_remove(menu, item);
      continue;
    }
    afterItem = !separator;
    trailing = separator ? item : nullptr;
  }
  if (trailing) webkit_context_menu_remove(menu, trailing);
  return webkit_context_menu_get_n_items(menu) == 0;
}

}  // namespace

bool MainWindow::shouldReload(std::int64_t nowMs) {
  // A page that dies again and again (a fault at start-up) is not reloaded for ever: five ends in
  // a minute leave the window as it is.
  while (!recentEnds_.empty() && nowMs - recentEnds_.front() > 60'000) recentEnds_.pop_front();
  recentEnds_.push_back(nowMs);
  return recentEnds_.size() <= 5;
}

bool openDisplay(std::string& reason) {
  if (gtk_init_check(nullptr, nullptr)) return true;
  reason = "cannot open a display (no X server or Wayland compositor is reachable)";
  return false;
}

MainWindow::MainWindow(const WindowConfig& config, const std::string& url,
                       std::function<void()> onCloseRequest, FileDragSink onFileDrag)
    : onCloseRequest_(std::move(onCloseRequest)), url_(url) {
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
  // The window's icon is held in the program: nothing to find on disk at run time.
  static const guint8 kWindowIcon[32 * 32 * 4] = {
#include "shell/window_icon.inc"
  };
  if (GdkPixbuf* icon = gdk_pixbuf_new_from_data(kWindowIcon, GDK_COLORSPACE_RGB, TRUE, 8, 32, 32,
                                                 32 * 4, nullptr, nullptr)) {
    gtk_window_set_icon(window, icon);
    g_object_unref(icon);
  }

  WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_webgl(settings, TRUE);
  webkit_settings_set_enable_webaudio(settings, TRUE);
  // The editor's own player starts playback from code.
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  enableWebGlInWorkers(settings);
  // On a software GL the page is painted on the CPU and shown without accelerated compositing:
  // composited, every new preview picture was painted into the layer tiles and composited again
  // through the GL rasteriser, and playback showed one or two pictures a second where painting
  // shows several times more (WebGL keeps working either way).
  const bool software = softwareGl();
  if (software)
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // Marks the page as the window's own, before any of its scripts run: only here do the system's
  // choosers and native file drops reach it (a browser at the same address uses its own). It also
  // says whether GL is a software rasteriser, which this web view does not let WebGL name.
  WebKitUserScript* marker = webkit_user_script_new(
      software ? "window.__HOST__ = { window: true, softwareGl: true };"
               : "window.__HOST__ = { window: true, softwareGl: false };",
      WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view), marker);
  webkit_user_script_unref(marker);
  // The page fills the window; the monitor's playback pictures are painted over it.
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(view));
  attachMonitorSurface(GTK_OVERLAY(overlay));
  gtk_container_add(GTK_CONTAINER(window_), overlay);
  if (onFileDrag) installFileDrops(GTK_WIDGET(view), std::move(onFileDrag));
  holdTooltipsAfterPress(GTK_WIDGET(view));
  g_signal_connect(view, "context-menu", G_CALLBACK(trimToTextEditing), nullptr);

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
  // The page's web process can end on its own (a fault inside the web engine). Everything of the
  // project lives in the engine, so a fresh page loses nothing: reload it, and it re-attaches to
  // the engine's route and tells the user what happened.
  g_signal_connect(
      view, "web-process-terminated",
      G_CALLBACK(+[](WebKitWebView* web, WebKitWebProcessTerminationReason reason, gpointer self) {
        auto* me = static_cast<MainWindow*>(self);
#if WEBKIT_CHECK_VERSION(2, 34, 0)
        if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
#endif
        const bool reload = me->shouldReload(g_get_monotonic_time() / 1000);
        std::fprintf(stderr, "reelkite: the page's web process %s; %s\n", terminationText(reason),
                     reload ? "reloading the page" : "it keeps ending, not reloading");
        if (reload) {
          const std::string target = recoveryUrl(me->url_, webkit_web_view_get_uri(web));
          webkit_web_view_load_uri(web, target.c_str());
        }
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
  // Always a queued source of the default context, never a call in place: GLib runs an invoke
  // on the calling thread whenever no loop owns the context (before gtk_main starts and after it
  // returned), and work meant for the main thread (closing the window at the end of a quit, a
  // host command) then ran on an engine thread while the main thread tore the window and the
  // engine down. Queued, it runs on the main thread or, once the loop has ended, not at all.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace rk::host

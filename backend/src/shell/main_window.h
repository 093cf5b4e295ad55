// The native window: a GTK 3 window holding a WebKitGTK view of the UI server's page.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "shell/file_drops.h"
#include "shell/packaged_context.h"

typedef struct _GtkWidget GtkWidget;

namespace rk::host {

// Opens the display for this process. False, with the reason, when there is none (no X server
// and no Wayland compositor reachable).
bool openDisplay(std::string& reason);

class MainWindow {
 public:
  // Creates and shows the window described by config, loading url (the address with the token,
  // which the page presents once). A close request is held and handed to onCloseRequest, which
  // decides when the window really closes (see WindowCloseGuard); without one the window closes
  // at once. Files dragged in from other programs are reported to onFileDrag (see file_drops.h)
  // and never reach the page. When the last window is gone the main loop ends. Throws when it
  // cannot be made.
  MainWindow(const WindowConfig& config, const std::string& url,
             std::function<void()> onCloseRequest = {}, FileDragSink onFileDrag = {});
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Destroys the window for real. Main thread only.
  void close();

  // The open main window's widget, for dialogs that belong over it; null when there is none.
  // Main thread only.
  static GtkWidget* currentWidget();

 private:
  // Whether a page whose web process just ended is loaded again (not when it keeps ending).
  bool shouldReload(std::int64_t nowMs);

  GtkWidget* window_ = nullptr;
  std::function<void()> onCloseRequest_;
  std::string url_;
  std::deque<std::int64_t> recentEnds_;  // when the web process ended lately, in ms
};

// Runs the GTK main loop until the last window has been destroyed.
void runMainLoop();

// Runs work on the GTK main thread, in posting order; callable from any thread.
void postToMainLoop(std::function<void()> work);

}  // namespace rk::host

// The main window's close, held for the page. A close request (the window's close button, or the
// page's File → Exit) is announced to the attached pages as `window_close_requested`; a page
// answers at once with `window_close_hold` and later ends the program with `window_close`, after
// it has closed the open project (and asked the user, when edits were unsaved).
//
// A page that does not answer (hung, or crashed with its socket still open) must never keep the
// window open: when no page is attached, when the answer does not come within the answer time,
// or when a second request arrives while the first is unanswered, the guard closes the routed
// project through the engine itself (its final save) and ends the program.
//
// All state lives on the engine's editor thread; the public entry points may be called from any
// thread.
#pragma once
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "app/engine.h"

namespace rk::host {

// Leaves the routed project as a user's close does (route "/": its final save, its lock
// released); `done(true)` once nothing is routed any more, `done(false)` when the close failed and
// the project stays routed. Any thread; `done` runs where the route's answer arrives.
void closeRoutedProject(Engine& engine, std::function<void(bool)> done);

struct CloseGuardTiming {
  // How long a page has to answer a close request.
  std::chrono::milliseconds answer{3'000};
  // How long the engine's own close of the project may take before the program ends anyway.
  std::chrono::milliseconds engineClose{20'000};
};

class WindowCloseGuard : public std::enable_shared_from_this<WindowCloseGuard> {
 public:
  // Registers window_close_hold, window_close and window_request_close on the engine's router.
  // endProgram closes the window (or ends a run without one); it is called at most once, from
  // the editor thread.
  static std::shared_ptr<WindowCloseGuard> install(Engine& engine, std::function<void()> endProgram,
                                                   CloseGuardTiming timing = {});

  // A close request: the window's close button, or window_request_close. Any thread.
  void requestClose();

  // A close nobody can be asked about (SIGTERM, SIGINT): the routed project is closed through the
  // engine (its final save, its lock released) without asking the page, then the program ends.
  // Any thread.
  void closeWithoutAsking();

 private:
  WindowCloseGuard(Engine& engine, std::function<void()> endProgram, CloseGuardTiming timing);
  void onRequest();
  void onHeld();
  void endNow();
  void closeThroughEngine();

  Engine& engine_;
  std::function<void()> endProgram_;
  CloseGuardTiming timing_;
  asio::steady_timer answerTimer_;
  asio::steady_timer closeTimer_;
  // A request is out and no page has answered it yet.
  bool awaiting_ = false;
  bool ending_ = false;
  std::uint64_t request_ = 0;
};

}  // namespace rk::host

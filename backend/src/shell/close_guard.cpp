/*
 * Drives the close of the main window as steps on the engine's editor executor, where both timers
 * also run, so the flags need no lock. A request asks the page and starts the answer timer; a hold
 * stops it, and without an answer the close goes through the engine. Both that close and the
 * page's own window_close finish in endNow. Once ending_ is set, further requests do nothing.
 */
#include "shell/close_guard.h"

#include <iostream>
#include <utility>

namespace rk::host {

std::shared_ptr<WindowCloseGuard> WindowCloseGuard::install(Engine& engine,
                                                            std::function<void()> endProgram,
                                                            CloseGuardTiming timing) {
  // The private constructor rules out make_shared. A shared_ptr must own the guard before its
  // steps run, as they call weak_from_this.
  std::shared_ptr<WindowCloseGuard> guard(
      new WindowCloseGuard(engine, std::move(endProgram), timing));
  std::weak_ptr<WindowCloseGuard> weak = guard;
  // Handlers hold the guard weakly, so the router does not keep it alive. The null answer goes out
  // before the step is posted, because endNow may end the program.
  auto onEditor = [&engine, weak](void (WindowCloseGuard::*step)()) {
    return [&engine, weak, step](ipc::Call, ipc::Responder respond) {
      respond(Json(nullptr));
      postToEditor(engine.editor(), [weak, step] {
        if (auto self = weak.lock()) (self.get()->*step)();
      });
    };
  };
  engine.router().add("window_close_hold", onEditor(&WindowCloseGuard::onHeld));
  engine.router().add("window_close", onEditor(&WindowCloseGuard::endNow));
  engine.router().add("window_request_close", onEditor(&WindowCloseGuard::onRequest));
  return guard;
}

WindowCloseGuard::WindowCloseGuard(Engine& engine, std::function<void()> endProgram,
                                   CloseGuardTiming timing)
    : engine_(engine),
      endProgram_(std::move(endProgram)),
      timing_(timing),
      answerTimer_(engine.editor().executor()),
      closeTimer_(engine.editor().executor()) {}

void WindowCloseGuard::requestClose() {
  std::weak_ptr<WindowCloseGuard> weak = weak_from_this();
  postToEditor(engine_.editor(), [weak] {
    if (auto self = weak.lock()) self->onRequest();
  });
}

void WindowCloseGuard::closeWithoutAsking() {
  std::weak_ptr<WindowCloseGuard> weak = weak_from_this();
  postToEditor(engine_.editor(), [weak] {
    if (auto self = weak.lock()) self->closeThroughEngine();
  });
}

void WindowCloseGuard::onRequest() {
  if (ending_) return;
  // No page to ask, or the page has not answered the previous request: close without it.
  if (engine_.attachedCount() == 0 || awaiting_) {
    closeThroughEngine();
    return;
  }
  awaiting_ = true;
  const std::uint64_t request = ++request_;
  engine_.events().emit("window_close_requested", Json{{"label", "main"}});
  answerTimer_.expires_after(timing_.answer);
  std::weak_ptr<WindowCloseGuard> weak = weak_from_this();
  // Cancelling cannot recall a wait that has already expired and been queued without an error. If
  // request 1 expires just as its hold arrives and request 2 follows, the queued handler carries
  // 1, finds request_ at 2 and leaves the new wait alone.
  answerTimer_.async_wait([weak, request](const boost::system::error_code& error) {
    auto self = weak.lock();
    if (error || !self || !self->awaiting_ || self->request_ != request) return;
    std::cerr << "reelkite: the page did not answer the close request; closing without it\n";
    self->closeThroughEngine();
  });
}

void WindowCloseGuard::onHeld() {
  awaiting_ = false;
  answerTimer_.cancel();
}

// Does not test ending_, which closeThroughEngine has already set on its way here. Emptying
// endProgram_ as it is taken keeps the call to one.
void WindowCloseGuard::endNow() {
  ending_ = true;
  awaiting_ = false;
  answerTimer_.cancel();
  closeTimer_.cancel();
  if (auto end = std::exchange(endProgram_, nullptr)) end();
}

void WindowCloseGuard::closeThroughEngine() {
  if (ending_) return;
  ending_ = true;
  awaiting_ = false;
  answerTimer_.cancel();
  // Leaving the project runs its final save, exactly as the page's own close would.
  std::weak_ptr<WindowCloseGuard> weak = weak_from_this();
  // Reached from the time limit or the close's answer; the later one finds endProgram_ empty.
  auto finish = [weak](const char* why) {
    auto self = weak.lock();
    if (!self) return;
    if (why) std::cerr << "reelkite: " << why << "\n";
    self->endNow();
  };
  closeTimer_.expires_after(timing_.engineClose);
  closeTimer_.async_wait([finish](const boost::system::error_code& error) {
    if (!error) finish("closing the project took too long; ending anyway");
  });
  Engine& engine = engine_;
  closeRoutedProject(engine_, [&engine, finish](bool clean) {
    // A failed final save keeps the project routed: say so, the page could not be asked.
    const char* why = clean ? nullptr : "the project could not be closed cleanly before exit";
    postToEditor(engine.editor(), [finish, why] { finish(why); });
  });
}

void closeRoutedProject(Engine& engine, std::function<void(bool)> done) {
  engine.router().dispatch(ipc::Call{"route_set", Json{{"route", "/"}}, {}, 0},
                           [done = std::move(done)](ipc::CommandResult result) {
                             // An error result holds no Json, so get_if gives null and the close
                             // counts as failed.
                             const auto* answer = std::get_if<Json>(&result);
                             done(answer && answer->is_object() && textOf(*answer, "route") == "/");
                           });
}

}  // namespace rk::host

/*
 * Runs command bodies as coroutines on one editor thread, which is why the route and the attached
 * sessions are kept without a lock. A call goes from the router to that thread, and its reply
 * leaves from there once the body has ended or thrown. Closing raises the shutdown signal, gives
 * the stop steps a bounded time, and only then stops the editor thread and joins the pools those
 * steps may still need.
 */
#include "app/engine.h"

#include <future>
#include <iostream>
#include <utility>

#include "app/route.h"

namespace rk {

Engine::Engine(Options options)
    : options_(std::move(options)),
      workers_(options_.workerThreads),
      saveWorkers_(options_.saveThreads) {
  registerAppCommands();
}

Engine::~Engine() {
  stop();
}

void Engine::start() {
  editor_.start();
  started_ = true;
}

void Engine::stop() {
  shutdown_.abort("the program is closing");
  // The flag is set before the steps run, so a second call, such as the destructor's after an
  // explicit stop(), does not run them again.
  if (!std::exchange(stopping_, true)) runStopSteps();
  editor_.stop();
  workers_.join();
  saveWorkers_.join();
}

void Engine::addStopStep(std::function<Task<void>()> step) {
  stopSteps_.push_back(std::move(step));
}

void Engine::runStopSteps() {
  // Without a running editor thread (or from it) nothing could run the steps: skip them rather
  // than wait on ourselves.
  if (stopSteps_.empty() || !started_ || editor_.isCurrent()) return;
  // Shared with the completion handler, because after a timeout this function returns while the
  // coroutine may still finish and set the promise.
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  asio::co_spawn(
      editor_.executor(),
      [steps = stopSteps_]() -> Task<void> {
        // A step that throws is logged and the next one still runs.
        for (const auto& step : steps) {
          try {
            co_await step();
          } catch (...) {
            std::cerr << "reelkite: a stop step failed: " << describeError(std::current_exception())
                      << std::endl;
          }
        }
      },
      [done](std::exception_ptr) { done->set_value(); });
  // The limit covers all steps together: with two steps of 2 s each, the wait ends after 3 s,
  // during the second.
  if (finished.wait_for(kStopStepsLimit) != std::future_status::ready)
    std::cerr << "reelkite: the stop steps did not finish in time; stopping anyway" << std::endl;
}

void Engine::addCommand(const std::string& name, CommandBody body) {
  router_.add(name, [this, body = std::move(body)](ipc::Call call, ipc::Responder respond) {
    // The body starts on the editor thread; the reply is sent from there too, after whatever the
    // body emitted on the way.
    asio::co_spawn(
        editor_.executor(),
        [body, call = std::move(call)]() mutable -> Task<Json> {
          // Each call gets its own copy of the body, since the same command can be dispatched
          // again while an earlier run is suspended.
          co_return co_await body(std::move(call));
        },
        [respond = std::move(respond)](std::exception_ptr error, Json result) {
          // A reply that cannot be delivered is the transport's fault; it must not end the
          // editor thread.
          try {
            if (error) {
              respond(ipc::CommandError{toUserMessage(error), isExpected(error)});
            } else {
              respond(std::move(result));
            }
          } catch (...) {
            std::cerr << "reelkite: a reply could not be sent: "
                      << describeError(std::current_exception()) << std::endl;
          }
        });
  });
}

void Engine::sessionClosed(std::uint64_t session) {
  // Posted rather than erased here, because the caller may be on another thread and the set
  // belongs to the editor thread.
  postToEditor(editor_, [this, session] { attached_.erase(session); });
}

Task<Json> Engine::setRoute(std::string route) {
  if (!app::isAcceptedRoute(route)) {
    throw RouteError("The route must be / or /p/ followed by a project id.");
  }
  // Stored before anything is announced, so publishers that read the route see the new one; a
  // refused route has changed nothing by then.
  route_ = std::move(route);
  events_.emit("route_changed", Json{{"route", route_}});
  for (const auto& publish : attachPublishers_) publish();
  co_return Json{{"route", route_}};
}

Task<Json> Engine::attach(ipc::Call call) {
  // Session 0 is not counted but still gets the events and the reply; a session that attaches
  // twice counts once.
  if (call.session != 0) attached_.insert(call.session);
  // The whole current state, as events, so a reloaded page catches up before the reply.
  events_.emit("route_changed", Json{{"route", route_}});
  for (const auto& publish : attachPublishers_) publish();
  co_return Json{{"route", route_}, {"version", options_.version}};
}

void Engine::addAttachPublisher(std::function<void()> publish) {
  attachPublishers_.push_back(std::move(publish));
}

Json Engine::status() const {
  return Json{{"attached", attached_.size()}, {"route", route_}};
}

void Engine::registerAppCommands() {
  addCommand("app_attach", [this](ipc::Call call) { return attach(std::move(call)); });
  addCommand("app_status", [this](ipc::Call) -> Task<Json> { co_return status(); });
  addCommand("route_get", [this](ipc::Call) -> Task<Json> { co_return Json{{"route", route_}}; });
  addCommand("route_set", [this](ipc::Call call) -> Task<Json> {
    const auto it = call.args.find("route");
    if (it == call.args.end() || !it->is_string()) {
      throw RouteError("The route must be / or /p/ followed by a project id.");
    }
    co_return co_await setRoute(it->get<std::string>());
  });
}

}  // namespace rk

// The engine as one object: it owns the editor thread, the worker pool, the command table and the
// event hub, and runs with or without a UI attached. The host creates one and plugs transports
// (the UI server, the MCP bridge) into its router and hub; every engine area registers its own
// command table through addCommand.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "ipc/ipc.h"
#include "lib/abort_signal.h"
#include "lib/errors.h"
#include "lib/json.h"
#include "lib/runtime.h"

namespace rk {

// A route that names no page of the editor; answered to the caller, never a fault.
class RouteError : public TavroError {
 public:
  explicit RouteError(const std::string& message) : TavroError("route", message, true) {}
};

class Engine {
 public:
  struct Options {
    std::string version = "0.12.1";
    std::size_t workerThreads = WorkerPool::defaultThreads();
    std::size_t saveThreads = 2;
  };

  explicit Engine(Options options);
  Engine() : Engine(Options{}) {}
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Starts the editor thread. Commands dispatched before start() wait in its queue.
  void start();
  // Raises the shutdown signal, runs the stop steps, stops the editor thread and then the worker
  // pools; pending editor work is dropped.
  void stop();

  // Work that must end while the editor thread and the pools still run: a running export's encode
  // is cancelled, its staging file removed and its record settled, rather than the pools waiting
  // out ffmpeg and the record staying "running". Steps run in order on the editor thread; stop()
  // waits for all of them at most kStopStepsLimit.
  void addStopStep(std::function<Task<void>()> step);
  static constexpr std::chrono::milliseconds kStopStepsLimit{3'000};

  EditorThread& editor() { return editor_; }
  // Blocking work: transfers, helper programs, probes, copies.
  WorkerPool& workers() { return workers_; }
  // The project documents' own file lane (reads, saves, the lock file): short writes that a long
  // probe, copy or helper run on the general pool never delays.
  WorkerPool& saveWorkers() { return saveWorkers_; }
  // Raised when the program closes, before the pools are joined: long work that takes it (an HTTP
  // transfer, a media probe) ends at once instead of holding the exit.
  AbortSignal& shutdownSignal() { return shutdown_; }
  ipc::CommandRouter& router() { return router_; }
  ipc::EventHub& events() { return events_; }
  const std::string& version() const { return options_.version; }

  // The body of an engine command: a coroutine on the editor thread answering the result. A thrown
  // TavroError becomes the reply's error with its own "expected" flag; anything else is a fault
  // answered with a generic sentence.
  using CommandBody = std::function<Task<Json>(ipc::Call)>;
  // Registers a command whose body runs on the editor thread whatever thread dispatches it, so
  // the events it emits are sent before its reply.
  void addCommand(const std::string& name, CommandBody body);

  // Areas whose state a UI mirrors add a publisher: at every attach, after the route, each emits
  // its current state as events so a (re)loaded page catches up before the reply.
  void addAttachPublisher(std::function<void()> publish);

  // The UI server reports a closed session so that it no longer counts as attached.
  void sessionClosed(std::uint64_t session);

  // Editor-thread state; read only on the editor thread.
  const std::string& route() const { return route_; }
  std::size_t attachedCount() const { return attached_.size(); }

  // Moves the editor to a route ("/" or "/p/<id>"), announces it with route_changed and answers
  // {"route": ...}. Refuses any other text with a RouteError. The place where opening and closing
  // project documents joins the navigation.
  Task<Json> setRoute(std::string route);

 private:
  void registerAppCommands();
  Task<Json> attach(ipc::Call call);
  Json status() const;

  void runStopSteps();

  Options options_;
  AbortSignal shutdown_;
  bool started_ = false;
  bool stopping_ = false;
  std::vector<std::function<Task<void>()>> stopSteps_;
  EditorThread editor_;
  WorkerPool workers_;
  WorkerPool saveWorkers_;
  ipc::CommandRouter router_;
  ipc::EventHub events_;

  // Owned by the editor thread.
  std::string route_{"/"};
  std::set<std::uint64_t> attached_;
  std::vector<std::function<void()>> attachPublishers_;
};

}  // namespace rk

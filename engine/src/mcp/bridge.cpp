#include "mcp/bridge.h"

#include <boost/asio/steady_timer.hpp>
#include <iostream>

#include "app/route.h"
#include "brand/brand.h"
#include "contract/effects.h"
#include "lib/errors.h"
#include "mcp/result.h"
#include "mcp/tool_list.h"
#include "project/future.h"

namespace rk::bridge {
namespace {

std::string catalogUnavailable() {
  return std::string(BRAND.displayName) +
         " could not load its tool catalog from the server, so no tools can be listed. Check the "
         "app's connection, then reconnect.";
}

std::string supersededOpen(const std::string& id) {
  return "could not open '" + id +
         "': the editor moved to another project while it was opening. Call manage_project with "
         "action='open' again.";
}

std::string refusedOpen(const std::string& id, const std::string& why) {
  return "could not open '" + id + "': " + why;
}

// What a refusal to open adds: the project later calls act on now, which is not always the one
// the agent was editing (the registry's mark may name another), so its next change never lands
// by surprise.
std::string nextCallsAct(const std::optional<std::string>& working) {
  if (!working) {
    return "Calls now act on no project until one is opened with manage_project "
           "(action='open').";
  }
  return "Calls now act on project " + *working +
         "; open another with manage_project (action='open') to work elsewhere.";
}

// A call on a project the editor refused to open: nothing ran, and reopening will not help.
std::string couldNotOpen(const std::string& id, const std::string& why) {
  return "project " + id + " could not be opened: " + why;
}

std::string awaitingAnswer(const std::string& id) {
  return "the final save of project " + id +
         " failed, so the editor keeps it and its unsaved work and takes no changes until the "
         "user retries the save, discards the changes or keeps editing it in the editor's "
         "window. Reading it works meanwhile.";
}

std::string notRun(const std::string& tool, const std::string& why) {
  return tool + ": not run — " + why;
}

// Why the editor stayed on another project instead of opening the one asked for: only a project
// whose final save failed holds it there; any other move is a newer navigation's.
std::optional<std::string> heldBy(const project::DocumentPtr& doc, const std::string& otherId) {
  if (!doc || doc->phase() != project::ProjectPhase::CloseFailed) return std::nullopt;
  return "the final save of project " + otherId +
         " failed, so the editor keeps that project open and its unsaved work with it. The user "
         "must retry the save, discard the changes or keep editing it in the editor's window "
         "before another project can open.";
}

std::optional<std::uint64_t> requestId(const Json& message) {
  if (!message.is_object()) return std::nullopt;
  const auto it = message.find("id");
  if (it == message.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<std::uint64_t>();
}

// A command to the host or the route, sent like any in-process caller's; its answer is not needed.
// Runs a command like any in-process caller and hands its answer back on the editor thread.
Task<ipc::CommandResult> runCommand(asio::any_io_executor editor, ipc::CommandRouter& router,
                                    const char* name, Json args) {
  project::Promise<ipc::CommandResult> answered;
  ipc::Call call;
  call.name = name;
  call.args = std::move(args);
  router.dispatch(std::move(call), [editor, answered](ipc::CommandResult result) mutable {
    asio::post(editor, [answered, result = std::move(result)]() mutable {
      answered.resolve(std::move(result));
    });
  });
  auto wait = answered.future().wait();
  co_return co_await std::move(wait);
}

void sendCommand(ipc::CommandRouter& router, const char* name, Json args) {
  ipc::Call call;
  call.name = name;
  call.args = std::move(args);
  router.dispatch(std::move(call), [](ipc::CommandResult) {});
}

}  // namespace

std::shared_ptr<McpBridge> McpBridge::create(BridgeServices services) {
  return std::shared_ptr<McpBridge>(new McpBridge(std::move(services)));
}

McpBridge::McpBridge(BridgeServices services)
    : services_(std::move(services)), instructions_(services_.fetchInstructions) {}

void McpBridge::warn(const std::string& line) const {
  if (services_.warn) {
    services_.warn(line);
  } else {
    std::cerr << line << std::endl;
  }
}

void McpBridge::start() {
  if (started_.exchange(true)) return;
  try {
    // The listeners run on whichever thread emits (an MCP connection's); every request and
    // cancellation is handed to the editor thread in arrival order. A request is copied there,
    // on the emitting thread, and from then on moved: the editor thread never copies a call's
    // arguments, however large.
    std::weak_ptr<McpBridge> weak = weak_from_this();
    services_.events->subscribe([weak](const std::string& name, const Json& payload) {
      if (name != CANCEL_EVENT) return;
      if (auto self = weak.lock()) {
        asio::post(self->services_.editor, [self, payload] { self->onCancel(payload); });
      }
    });
    services_.events->subscribe([weak](const std::string& name, const Json& payload) {
      if (name != REQUEST_EVENT) return;
      if (auto self = weak.lock()) {
        // An init-capture: a plain capture of the const payload would hold a const copy, which
        // every move (the handler's, the call's) would copy again.
        asio::post(self->services_.editor, [self, request = Json(payload)]() mutable {
          self->onRequest(std::move(request));
        });
      }
    });
  } catch (const std::exception& e) {
    started_ = false;
    warn(std::string("[mcp] bridge unavailable; external agents cannot connect: ") + e.what());
    return;
  }
  // The host answers initialize itself, so this push is how the text reaches clients.
  spawnOnEditor(services_.editor, pushInstructions());
}

Task<void> McpBridge::pushInstructions() {
  std::string text = co_await instructions_.get();
  sendCommand(*services_.router, "mcp_set_instructions", Json{{"text", std::move(text)}});
}

void McpBridge::onRequest(Json request) {
  const auto id = requestId(request);
  if (!id) return;  // the host always sends an id; anything else is not a request of its own
  auto signal = makeAbortSignal();
  inFlight_[*id] = signal;
  spawnOnEditor(services_.editor, answer(*id, std::move(request), signal));
}

void McpBridge::onCancel(const Json& cancel) {
  const auto id = requestId(cancel);
  if (!id) return;
  const auto it = inFlight_.find(*id);
  if (it != inFlight_.end()) it->second->abort("cancelled by the client");
}

Task<void> McpBridge::answer(std::uint64_t id, Json request, AbortSignalPtr signal) {
  // Every request is answered exactly once: a missing reply would hold the client's connection
  // until the host gives up.
  Json payload;
  try {
    payload = co_await dispatch(std::move(request), signal);
  } catch (...) {
    payload = textResult(describeError(std::current_exception()), true);
  }
  inFlight_.erase(id);
  reply(id, std::move(payload));
}

void McpBridge::reply(std::uint64_t id, Json payload) {
  sendCommand(*services_.router, "mcp_reply", Json{{"id", id}, {"payload", std::move(payload)}});
}

Task<Json> McpBridge::dispatch(Json request, AbortSignalPtr signal) {
  const std::string method = textOf(request, "method");
  if (method == "tools/list") co_return co_await listTools();
  if (method == "tools/call") {
    Json params =
        request.is_object() && request.contains("params") ? std::move(request["params"]) : Json();
    if (params.is_null()) params = Json::object();
    co_return co_await callTool(std::move(params), std::move(signal));
  }
  co_return textResult("unsupported bridge method: " + method, true);
}

Task<Json> McpBridge::listTools() {
  contract::ToolContract& contract = *services_.contract;
  if (contract.contractStatus() != contract::ContractStatus::Ready) {
    co_await contract.ensureContract();
  }
  // An error, never a short list: clients cache a list, and one holding only manage_project
  // would look like the whole surface.
  if (contract.contractStatus() != contract::ContractStatus::Ready) {
    co_return bridgeError(catalogUnavailable());
  }
  co_return Json{{"tools", mcpTools(contract)}};
}

Task<Json> McpBridge::callTool(Json params, AbortSignalPtr signal) {
  const std::string name = memberText(params, "name");
  Json args = Json::object();
  if (params.is_object() && params.contains("arguments") && !params["arguments"].is_null()) {
    args = std::move(params["arguments"]);
  }
  if (name == MANAGE_PROJECT_NAME) {
    co_return co_await manageProject(std::move(args), std::move(signal));
  }

  // The project is settled before anything runs: the editor's once a switch, Save As or close
  // in flight has ended, opened when nothing is, and never one the editor refused to open.
  std::optional<std::string> working;
  for (int attempt = 0; !working; ++attempt) {
    auto resolve = workingProject(signal);
    const Working found = co_await std::move(resolve);
    if (found.cancelled) co_return textResult(notRun(name, signal->reason()), true);
    if (!found.id) co_return textResult(NO_PROJECT_OPEN, true);
    if (found.refusal) co_return textResult(couldNotOpen(*found.id, *found.refusal), true);
    // An agent's project may never have been shown; opening its document first spares it a
    // failure deep inside a mutation.
    auto activate = activateProject(*found.id);
    const Opening opening = co_await std::move(activate);
    if (opening.outcome == Activation::Refused) {
      co_return textResult(couldNotOpen(*found.id, opening.why), true);
    }
    // A navigation overtook this one: the call acts where that one settles.
    if (opening.outcome == Activation::Superseded) {
      if (attempt < 2) continue;
      co_return textResult(supersededOpen(*found.id), true);
    }
    working = found.id;
  }
  const std::string projectId = *working;
  // A project whose final save failed takes no change until the user answers the editor's
  // question; a change would otherwise fail part-way with a word about a closed project.
  if (const auto effect = contract::toolEffect(name);
      effect && (contract::isMutationEffect(*effect) || contract::isJobEffect(*effect)) &&
      services_.findDocument) {
    if (const auto doc = services_.findDocument(projectId);
        doc && doc->phase() == project::ProjectPhase::CloseFailed) {
      co_return textResult(awaitingAnswer(projectId), true);
    }
  }

  std::shared_ptr<BridgeToolHost> host = services_.openToolHost(projectId);
  co_await host->ready();
  if (!host->has(name)) co_return textResult("unknown tool: " + name, true);

  Json result = co_await host->run(name, std::move(args), std::move(signal));
  const bool refused = isRefusal(result);
  // A project closed under the call (the user switched projects, the window closed) makes the
  // tool fail with whatever step it had reached; the agent needs to know the project went, not
  // that its arguments were wrong.
  if (refused && !projectStillOpen(projectId)) {
    co_return textResult(projectClosedText(projectId, textOf(result, "error")), true);
  }
  co_return textResult(std::move(result), refused);
}

Task<McpBridge::Working> McpBridge::workingProject(AbortSignalPtr signal) {
  projects::RouteStanding standing = services_.routeStanding();
  asio::steady_timer timer(services_.editor);
  // Between documents the call waits: the project it acts on is the one the editor shows once it
  // settles, never one the registry happens to mark meanwhile.
  while (standing.stage != projects::RouteStage::AtRest) {
    if (signal && signal->aborted()) co_return Working{std::nullopt, std::nullopt, true};
    timer.expires_after(services_.documentPoll);
    co_await timer.async_wait(asio::use_awaitable);
    standing = services_.routeStanding();
  }
  if (standing.project && !standing.refusal) co_return Working{standing.project};
  const Json& mark = services_.projects->activeId();
  if (!mark.is_string()) co_return Working{};
  Working marked{mark.get<std::string>()};
  // The registry may still mark the very project the editor refused to open.
  if (standing.project == marked.id) marked.refusal = standing.refusal;
  co_return marked;
}

Task<std::string> McpBridge::refusalOfOpen(std::string id, std::string why, AbortSignalPtr signal) {
  auto resolve = workingProject(signal);
  const Working after = co_await std::move(resolve);
  std::string text = refusedOpen(id, why);
  if (after.cancelled) co_return text;
  // A project the editor refused takes no call either: calls then act on none.
  const std::optional<std::string> working = after.refusal ? std::nullopt : after.id;
  if (!text.empty() && text.back() != '.') text += '.';
  co_return text + " " + nextCallsAct(working);
}

bool McpBridge::projectStillOpen(const std::string& projectId) const {
  const projects::RouteStanding standing = services_.routeStanding();
  if (standing.stage != projects::RouteStage::AtRest || standing.project != projectId ||
      standing.refusal) {
    return false;
  }
  const project::DocumentPtr doc =
      services_.findDocument ? services_.findDocument(projectId) : project::DocumentPtr();
  return doc && (doc->phase() == project::ProjectPhase::Open ||
                 doc->phase() == project::ProjectPhase::CloseFailed);
}

std::string projectClosedText(const std::string& projectId, const std::string& error) {
  std::string text = "project " + projectId +
                     " closed while this call ran, so it did not finish. Open it again with "
                     "manage_project (action='open') and retry if the change is still wanted.";
  if (!error.empty()) text += " (the step it stopped at: " + error + ")";
  return text;
}

Task<Json> McpBridge::manageProject(Json args, AbortSignalPtr signal) {
  projects::ProjectsStore& store = *services_.projects;
  const std::string action = memberText(args, "action");

  if (action == "list") {
    co_await store.refresh();
    Json list = Json::array();
    for (const auto& entry : store.projects()) {
      list.push_back(
          Json{{"id", entry.value("id", Json())}, {"name", entry.value("name", Json())}});
    }
    // The project calls act on, as current names it: the registry's mark of a copy or a new
    // project would read as the project being edited.
    auto resolve = workingProject(signal);
    const Working found = co_await std::move(resolve);
    if (found.cancelled) co_return textResult(notRun(MANAGE_PROJECT_NAME, signal->reason()), true);
    const std::optional<std::string>& working = found.id;
    co_return textResult(Json{{"active_id", working ? Json(*working) : Json(nullptr)},
                              {"projects", std::move(list)}});
  }

  if (action == "current") {
    // What the agent's calls act on: the project open in the editor, else the active one.
    auto resolve = workingProject(signal);
    const Working found = co_await std::move(resolve);
    if (found.cancelled) co_return textResult(notRun(MANAGE_PROJECT_NAME, signal->reason()), true);
    const std::optional<std::string>& working = found.id;
    if (!working) {
      co_return textResult(Json{{"active_id", nullptr},
                                {"hint", "no project open — use action='open' or 'create'"}});
    }
    const Json id = *working;
    // The summary may be of a project whose open was refused after it was marked: the name is
    // only ever the project's own.
    const auto nameOf = [&store, &id]() -> std::optional<Json> {
      const Json& active = store.active();
      if (active.is_object() && active.value("id", Json()) == id) {
        return active.value("name", Json());
      }
      for (const auto& entry : store.projects()) {
        if (entry.value("id", Json()) == id) return entry.value("name", Json());
      }
      return std::nullopt;
    };
    std::optional<Json> name = nameOf();
    if (!name) {
      co_await store.refresh();
      name = nameOf();
    }
    co_return textResult(Json{{"active_id", id}, {"name", name.value_or(Json())}});
  }

  if (action == "open") {
    const std::string id = memberText(args, "id");
    if (id.empty()) co_return textResult("open requires 'id' (from action='list')", true);
    auto activate = activateProject(id);
    const Opening opening = co_await std::move(activate);
    if (opening.outcome == Activation::Refused) {
      auto refusal = refusalOfOpen(id, opening.why, signal);
      co_return textResult(co_await std::move(refusal), true);
    }
    if (opening.outcome == Activation::Superseded) co_return textResult(supersededOpen(id), true);
    co_return textResult(Json{{"opened", id}, {"ready", opening.outcome == Activation::Ready}});
  }

  if (action == "create") {
    const std::string name = trimText(memberText(args, "name"));
    if (name.empty()) co_return textResult("create requires 'name'", true);
    const std::string aspect = isGiven(args, "aspect") ? memberText(args, "aspect") : "9:16";
    const double fps =
        args.contains("fps") && args["fps"].is_number() ? args["fps"].get<double>() : 30.0;
    // The same bounds a project made from the picker has: a rate of 0 or below, or an absurd
    // one, would leave a project whose every frame time is meaningless.
    if (!(fps > 0 && fps <= 240)) {
      co_return textResult("create requires 'fps' greater than 0 and at most 240", true);
    }
    Json created = co_await store.create(name, aspect, fps);
    const std::string id = created.value("id", std::string());
    auto activate = activateProject(id);
    const Opening opening = co_await std::move(activate);
    if (opening.outcome == Activation::Refused) {
      auto refusal = refusalOfOpen(id, opening.why, signal);
      co_return textResult(co_await std::move(refusal), true);
    }
    if (opening.outcome == Activation::Superseded) co_return textResult(supersededOpen(id), true);
    co_return textResult(Json{{"created", id},
                              {"name", created.value("name", Json())},
                              {"ready", opening.outcome == Activation::Ready}});
  }

  co_return textResult("unknown action '" + action + "' — use list, current, open, or create",
                       true);
}

Task<McpBridge::Opening> McpBridge::activateProject(std::string id) {
  const std::string route = "/p/" + encodeRouteSegment(id);
  // Where the editor is going decides, not where it still is: the project a navigation in flight
  // is leaving is opened again by a navigation of its own, the newest.
  // A route still showing this project's refused open is taken again too: the open is tried
  // afresh (the file may have been mended since), and a refusal says why at once.
  const projects::RouteStanding standing = services_.routeStanding();
  if (services_.currentRoute() != route || standing.project != id || standing.refusal) {
    // The route's own sequence closes the previous project and opens this one, as a user's
    // navigation does. Its answer is awaited: a document of this id seen before the sequence has
    // finished may be one a later navigation is already closing.
    auto move =
        runCommand(services_.editor, *services_.router, "route_set", Json{{"route", route}});
    const ipc::CommandResult moved = co_await std::move(move);
    // A route the editor refused never produces a document: say why at once.
    if (const auto* error = std::get_if<ipc::CommandError>(&moved)) {
      Opening refused;
      refused.outcome = Activation::Refused;
      refused.why = error->message;
      co_return refused;
    }
    // Otherwise the answer is where the editor is now: another project when a newer navigation
    // overtook this one, or when a project whose final save failed keeps the editor.
    if (const Json* answer = std::get_if<Json>(&moved);
        answer && answer->is_object() && answer->value("route", route) != route) {
      const auto other = app::routeProjectId(answer->value("route", std::string()));
      if (other && services_.findDocument) {
        if (auto why = heldBy(services_.findDocument(*other), *other)) {
          Opening held;
          held.outcome = Activation::Refused;
          held.why = *why;
          co_return held;
        }
      }
      // A newer navigation to this same project (the page's) decides: what it finds is the
      // answer, not a word about the editor having gone elsewhere.
      if (services_.routeStanding().project != id) {
        Opening superseded;
        superseded.outcome = Activation::Superseded;
        co_return superseded;
      }
    }
  }
  auto wait = waitForDocument(std::move(id), route);
  co_return co_await std::move(wait);
}

Task<McpBridge::Opening> McpBridge::waitForDocument(std::string id, std::string route) {
  const auto began = std::chrono::steady_clock::now();
  asio::steady_timer timer(services_.editor);
  // A route the editor refused never shows the project; one it showed must still show it.
  const bool shown = services_.currentRoute() == route;
  const auto ended = [](Activation outcome, std::string why = {}) {
    Opening opening;
    opening.outcome = outcome;
    opening.why = std::move(why);
    return opening;
  };
  for (;;) {
    // When another navigation took the editor elsewhere, this project is closing or closed,
    // whatever its document still says.
    if (shown && services_.currentRoute() != route) co_return ended(Activation::Superseded);
    if (auto doc = services_.findDocument(id)) {
      const auto phase = doc->phase();
      if (phase == project::ProjectPhase::Open || phase == project::ProjectPhase::CloseFailed) {
        co_return ended(Activation::Ready);
      }
    }
    // Not shown yet: a navigation to it is still under way, and its end is the answer.
    if (!shown) {
      const projects::RouteStanding standing = services_.routeStanding();
      if (standing.stage == projects::RouteStage::AtRest) {
        if (standing.project != id) co_return ended(Activation::Superseded);
        if (standing.refusal) co_return ended(Activation::Refused, *standing.refusal);
      }
    }
    if (std::chrono::steady_clock::now() - began > services_.documentWait) {
      co_return ended(Activation::NotReady);
    }
    timer.expires_after(services_.documentPoll);
    co_await timer.async_wait(asio::use_awaitable);
  }
}

}  // namespace rk::bridge

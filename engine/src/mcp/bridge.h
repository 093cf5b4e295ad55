// The engine's half of the MCP server. The host relays an agent's `tools/list` and `tools/call`
// as `tavro://mcp-request` events and waits for `mcp_reply`; the bridge answers them on the editor
// thread through the same tool contract, projects store and per-project tool host the in-app
// assistant uses, so an agent's edit lands in the same undo history and saved document. It adds
// the MCP-only `manage_project` tool, because an MCP session may begin with no project open and
// has no window to click in. Opening a project goes through the application route, exactly as a
// user's navigation does, so it works with or without a window.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "contract/catalog.h"
#include "ipc/ipc.h"
#include "lib/abort_signal.h"
#include "lib/json.h"
#include "lib/runtime.h"
#include "mcp/instructions.h"
#include "project/document.h"
#include "projects/projects_store.h"
#include "projects/route.h"

namespace rk::bridge {

inline constexpr const char* REQUEST_EVENT = "tavro://mcp-request";
inline constexpr const char* CANCEL_EVENT = "tavro://mcp-cancel";

inline constexpr const char* NO_PROJECT_OPEN =
    "No project is open. Call manage_project with action='list' then action='open' first.";

// What the bridge uses of a project's tool host.
class BridgeToolHost {
 public:
  virtual ~BridgeToolHost() = default;
  // Completes once the host's tool context is built; throws when that fails.
  virtual Task<void> ready() = 0;
  virtual bool has(const std::string& name) const = 0;
  // Runs the tool with no origin: an agent's call belongs to no chat execution.
  virtual Task<Json> run(std::string name, Json args, AbortSignalPtr signal) = 0;
};
using OpenToolHost = std::function<std::shared_ptr<BridgeToolHost>(const std::string& projectId)>;

struct BridgeServices {
  asio::any_io_executor editor;
  ipc::EventHub* events = nullptr;
  // Carries the answers (mcp_reply, mcp_set_instructions) and the navigation (route_set).
  ipc::CommandRouter* router = nullptr;
  // The application route in force (editor thread).
  std::function<std::string()> currentRoute;
  // Where the route stands: at rest or between documents (editor thread).
  std::function<projects::RouteStanding()> routeStanding;
  contract::ToolContract* contract = nullptr;
  std::shared_ptr<projects::ProjectsStore> projects;
  // The service's instruction prompt ({instructions?}); throws when unreachable.
  InstructionText::Fetch fetchInstructions;
  OpenToolHost openToolHost;
  // The document that owns a project, open, closing or left open by a failed close.
  std::function<project::DocumentPtr(const std::string& projectId)> findDocument;
  std::chrono::milliseconds documentWait{15'000};
  std::chrono::milliseconds documentPoll{100};
  // Warnings; standard error when not given.
  std::function<void(const std::string&)> warn;
};

// What an agent reads when the project closed while its call ran; `error` is the failure the tool
// met, added when there is one.
std::string projectClosedText(const std::string& projectId, const std::string& error);

class McpBridge : public std::enable_shared_from_this<McpBridge> {
 public:
  static std::shared_ptr<McpBridge> create(BridgeServices services);

  // Subscribes to the two relay events (the cancel listener first, so no request can arrive
  // without it) and pushes the instruction text to the host. Idempotent; any thread. A failed
  // subscription is logged and the next call tries again.
  void start();
  bool started() const { return started_.load(); }

  // One request in, one payload out: a tool list, a result envelope or an error marker. Editor
  // thread.
  Task<Json> dispatch(Json request, AbortSignalPtr signal);

  // The instruction text for initialize; never throws. Editor thread.
  Task<std::string> instructions() { return instructions_.get(); }

  // Requests whose dispatch has not settled yet. Editor thread.
  std::size_t inFlightCount() const { return inFlight_.size(); }

 private:
  explicit McpBridge(BridgeServices services);

  void onRequest(Json request);
  void onCancel(const Json& cancel);
  Task<void> answer(std::uint64_t id, Json request, AbortSignalPtr signal);
  void reply(std::uint64_t id, Json payload);
  Task<void> pushInstructions();

  Task<Json> listTools();
  Task<Json> callTool(Json params, AbortSignalPtr signal);
  // list and current wait out a route in flight as any call does, and end when it is cancelled.
  Task<Json> manageProject(Json args, AbortSignalPtr signal);
  // How a navigation to a project ended.
  enum class Activation { Ready, NotReady, Superseded, Refused };
  struct Opening {
    Activation outcome = Activation::NotReady;
    // Refused: why the editor did not open the project, for the agent to read.
    std::string why;
  };
  // Shows the project's route unless it is shown already (waiting for the route's own open
  // sequence to finish), then waits for its document. Superseded: another navigation moved the
  // editor elsewhere meanwhile, so the project is not the one open. Refused: the editor answered
  // the navigation with a refusal (a project it cannot open, a previous project whose final save
  // failed and which it therefore keeps). Overtaken by a newer navigation to this same project,
  // it answers what that navigation found.
  Task<Opening> activateProject(std::string id);
  Task<Opening> waitForDocument(std::string id, std::string route);
  struct Working {
    std::optional<std::string> id;
    // The editor refused to open it: why.
    std::optional<std::string> refusal;
    // The caller gave up while the route was between documents.
    bool cancelled = false;
  };
  // The project an agent's call acts on, decided once the route is at rest (a switch, a Save As
  // or a close in flight is waited out): the routed project, whatever the registry marks active
  // (a copy or a new project made meanwhile). The registry's mark serves only at the project list
  // or after the editor refused to open the routed project; the call then opens it. Only
  // manage_project's open and create move the editor to another project.
  Task<Working> workingProject(AbortSignalPtr signal);
  // The refusal of an open of `id`, with the project later calls act on now.
  Task<std::string> refusalOfOpen(std::string id, std::string why, AbortSignalPtr signal);
  // The project is still the one calls act on and its document is there (open, or kept by a
  // failed close), not closing or gone.
  bool projectStillOpen(const std::string& projectId) const;
  void warn(const std::string& line) const;

  BridgeServices services_;
  InstructionText instructions_;
  std::atomic<bool> started_{false};
  // Request id -> the abort signal of its dispatch (editor thread).
  std::map<std::uint64_t, AbortSignalPtr> inFlight_;
};

}  // namespace rk::bridge

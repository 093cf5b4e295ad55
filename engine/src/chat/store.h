// The assistant's state for one open project: the conversation, the running session totals, the
// pending approvals, the model controls and the staged editor references, with the actions the
// chat panel calls. It binds the turn runner to the cloud service and to the project's tool host,
// turns the runner's events into turns and parts, persists the conversation as it grows, and takes
// part in the project's close so that no turn or transcript write outlives its project.
//
// The page gets the whole state as `chat_state` {projectId, ...state} when it (re)connects and when
// earlier turns change, and otherwise only what changed: the live turn (`chat_update`) or a
// streamed piece of text (`chat_delta`). The access secret and the timeline checkpoints never leave
// the engine. Editor thread only.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/loop.h"
#include "agent/path_scrub.h"
#include "chat/transcript.h"
#include "chat/transcript_file.h"
#include "lib/abort_signal.h"
#include "lib/json.h"
#include "lib/runtime.h"
#include "tools/host/host.h"

namespace rk::api {
class ApiClient;
}

namespace rk::chat {

struct ChatEnv {
  api::ApiClient* client = nullptr;
  std::function<void(const std::string& event, const Json& payload)> emit;
  // Whether the editor shows this project now.
  std::function<bool(const std::string& projectId)> shows;
  // The project's tool host (openToolHost in the program).
  std::function<tools::ToolHostPtr(const std::string& projectId)> openHost;
  // The host the program holds for the project now, without making one (the cache's find); when
  // set, a conversation read through any other host is not current.
  std::function<tools::ToolHostPtr(const std::string& projectId)> heldHost;
  // Problems nobody waits for (a tool that threw, an unexpected round failure).
  std::function<void(const std::string& scope, const std::string& message)> report;
  std::size_t maxResultChars = agent::DEFAULT_RESULT_CAP;
};

// The project rules sent with every round: {settings, style_body?, workflow_body?}, or null.
Json projectConfig(const ProjectStoreAccess& store);
// The message that wakes the assistant when background work it started has settled; jobs are
// {label, status ("failed" or other), error?, media_refs?, detail?}. An error reaches the model as
// the machine's text, a detail (the program's account of what it made, named by the project) with
// its paths reduced, as a tool's result gives them (agent/path_scrub.h).
std::string jobWakePrompt(const Json& jobs,
                          const agent::PrivateStrings& known = agent::thisMachinesPrivateStrings());

class ChatStore : public std::enable_shared_from_this<ChatStore> {
 public:
  static std::shared_ptr<ChatStore> create(std::string projectId, ChatEnv env);

  const std::string& projectId() const { return projectId_; }
  Json stateJson() const;

  Task<void> load();
  // Admits the message (false when refused) and runs the turn in the background. `mentions`: the
  // references the sender showed with the message (the page's chips); they travel with it and
  // leave the staged list, and anything staged that the sender did not show stays for the next
  // message. Without them the message takes every staged reference. A system message (a wake-up
  // for finished background work) takes none: they belong to the user's next message.
  bool send(std::string text, Json attachments, bool system = false,
            std::optional<Json> mentions = std::nullopt);
  void approve(std::optional<std::string> callId);
  void deny(std::optional<std::string> reason, std::optional<std::string> callId);
  void stop();
  void continueRun();
  Task<bool> undo();
  Task<bool> redo();
  // The restored prompt {text, attachments}, or null.
  Task<Json> restoreTo(std::string turnId);
  // Sends jobWakePrompt as a system turn when idle and the list is not empty.
  bool resumeForJobs(const Json& jobs);
  void setControls(const Json& partial);
  void addMention(const Json& mention);
  void removeMention(const std::string& key);
  void clearMentions();
  Task<bool> sendFeedback(std::string kind, std::string note, std::string requestId);

  // The project's close: raise the admission fence and end the turn like a Stop.
  void quiesce();
  void resume();
  Task<void> whenQuiescent();
  Task<bool> saveNow();
  void deactivate();
  bool closing() const { return closing_; }
  bool loaded() const { return loaded_; }
  // Loaded with the files of the project's open session. One loaded in an earlier session of the
  // project (a page that asked as the project was leaving) writes through that ended session,
  // which refuses every write: it is loaded again when the project opens. So is one read through
  // a host that no longer serves the project (made while it was closed, for the folder a Save As
  // then left or another folder than the one it opens at).
  bool current() const;
  // Takes the project folder's job completions while the editor shows the project; called again
  // when the route moves onto it, since a conversation loaded with its document may have loaded
  // before the editor showed it.
  void attachJobs();
  // Whether an edit made under this origin belongs to the execution live now: the same
  // conversation and the turn that has not been superseded.
  bool executionCurrent(const project::MutationOrigin& origin) const;

 private:
  struct Execution {
    std::int64_t token = 0;
    AbortSignalPtr signal;
    tools::ToolHostPtr host;
    bool stopped = false;
    bool retired = false;
    // The model of the round in flight: the one whose tool calls run next.
    std::string model;
  };
  using ExecPtr = std::shared_ptr<Execution>;

  ChatStore(std::string projectId, ChatEnv env)
      : projectId_(std::move(projectId)), env_(std::move(env)) {}
  bool live(const ExecPtr& exec) const { return exec && !exec->retired && exec == exec_; }
  void retire();
  // The whole state as `chat_state`: on load, undo, redo and restore, and to a page that
  // (re)connects.
  void publishAll();
  // A change of the live turn or the controls as `chat_update` {state without turns, turnCount,
  // lastTurn}: the turns before the last are the page's already.
  void publish();
  // One streamed piece of text as `chat_delta` {projectId, turnId, turnCount, kind, text}, added by
  // the page to the last turn's partial part of that kind.
  void publishDelta(const std::string& kind, const std::string& text);
  Json controlsJson() const;
  Json sessionJson() const;
  Json localSession() const;
  void applyEvent(const std::string& name, const Json& data);
  // Terminal transitions: partial parts dropped, the after-timeline stamped, persisted.
  void endTurn(std::function<void()> change);
  void persistSoon();
  void detachJobs();
  // On the next tick: hands over completions that waited for the chat to become idle.
  void flushJobsSoon();
  ClientSession snapshot() const;
  const ProjectStoreAccess* store() const;
  Task<Json> currentTimeline();
  Task<bool> replaceTimeline(const Json& timeline);
  // Puts a stored timeline back (nothing to do for a missing one), counted as an operation.
  Task<bool> replaceCounted(Json timeline);
  void decide(
      std::optional<std::string> callId,
      std::function<Task<void>(std::shared_ptr<agent::ClientTurnRunner>, std::string)> step);
  agent::LoopDeps depsFor(const ExecPtr& exec, Json baseRequests);
  Task<void> runTurn(ExecPtr exec, std::string modelText, Json carried, Json baseRequests);
  Task<void> runStep(ExecPtr exec, std::function<Task<void>()> step);
  void rearm(const ExecPtr& exec);

  std::string projectId_;
  ChatEnv env_;
  std::optional<std::string> transcriptId_;
  std::vector<Turn> turns_;
  Json session_;  // null when none
  Json providerSnapshot_;
  bool streaming_ = false;
  Json pending_ = Json::array();
  bool canContinue_ = false;
  bool closing_ = false;
  std::optional<std::string> error_;
  std::string model_ = "gpt-5.4-mini";
  std::string effort_ = "high";
  std::string mode_ = "default";
  Json pendingMentions_ = Json::array();
  bool loaded_ = false;
  // The project folder whose job completions wake this chat, while the editor shows it.
  std::string jobsDir_;
  std::uint64_t loadGeneration_ = 0;
  std::int64_t nextToken_ = 0;
  ExecPtr exec_;
  std::shared_ptr<agent::ClientTurnRunner> runner_;
  tools::ToolHostPtr host_;  // for reads outside a turn (transcript, timeline)
  int operations_ = 0;       // undo, redo and restore in flight
};

using ChatStorePtr = std::shared_ptr<ChatStore>;

}  // namespace rk::chat

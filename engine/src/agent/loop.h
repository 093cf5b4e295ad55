// One turn of the in-app assistant: model rounds until the model answers with text. Each round's
// tool calls run here, through the caller's runTool: consecutive reads side by side (at most 4),
// every write alone; calls that cost money, fetch outside content or delete media wait for the
// user's decision; after the mode's count of calls the loop pauses and offers Continue. The runner
// knows nothing of stores, files or the network: everything comes in through LoopDeps.
//
// start / approve / deny / continueRun each drive the turn until it pauses or ends and then
// return; a failure of a round itself (network, credit or rate limit, abort) propagates out.
// Editor thread only.
#pragma once
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "agent/shaping.h"
#include "api/records.h"
#include "lib/json.h"
#include "lib/runtime.h"

namespace rk::agent {

inline constexpr const char* DENIED_TEXT = "user denied this tool call";
inline constexpr const char* STOPPED_TEXT = "stopped by the user before it finished";
inline constexpr const char* NOT_RUN_TEXT =
    "not run \u2014 the turn was stopped before this tool call";

struct LoopDeps {
  // One model round: {user_text} or {tool_results, extra_texts?}, plus attachments.
  std::function<Task<api::RoundResultDTO>(Json roundInput, Json attachments)> infer;
  // Runs one tool; may throw.
  std::function<Task<Json>(std::string name, Json args)> runTool;
  // Optional: a result's `_attachments` turned into inference attachments.
  std::function<Task<Json>(Json raw)> collectAttachments;
  std::function<void(const std::string& event, const Json& data)> emit;
  std::function<std::string()> mode;
  std::function<bool()> stopped;
  std::function<void(const api::Usage&)> onUsage;
  std::function<Json()> session;
  std::function<void(const std::string& name, const Json& args, const std::string& error)>
      onToolError;
  std::size_t maxResultChars = DEFAULT_RESULT_CAP;
};

// The "tool_result" event of a call: {call_id, name} plus the shaped result's members. A result
// member that would take the place of the event's own identity (its `name`, or the `kind` the chat
// gives the part) is left out of the spread, and the whole result then rides along as `result`, so
// nothing the tool answered is lost and nothing it answered renames the call.
Json toolResultEvent(const std::string& callId, const std::string& name, const Json& shaped);

class ClientTurnRunner : public std::enable_shared_from_this<ClientTurnRunner> {
 public:
  static std::shared_ptr<ClientTurnRunner> create(LoopDeps deps);

  Task<void> start(std::string userText, Json carried = Json::array());
  Task<void> approve(std::optional<std::string> callId = std::nullopt);
  Task<void> deny(std::optional<std::string> reason = std::nullopt,
                  std::optional<std::string> callId = std::nullopt);
  Task<void> continueRun();
  // The answers owed to the model: collected results not yet sent, then a "not run" answer for
  // every call still in the batch. Clears both.
  Json takeUnsentResults();
  std::optional<api::PendingCall> pending() const;

 private:
  explicit ClientTurnRunner(LoopDeps deps) : deps_(std::move(deps)) {}
  // Handles an answer; true when it was a tool-call round whose batch now needs driving.
  bool takeAnswer(const api::RoundResultDTO& round);
  // Drives the batch and the rounds after it until the turn pauses or ends.
  Task<void> proceed();
  // Runs the batch; true when it drained, false when the turn paused or ended.
  Task<bool> driveBatch();
  bool automatic(const api::PendingCall& call) const;
  // The first call of the batch still waiting for the user's decision, or "" when none waits.
  std::string firstUndecided() const;
  // Records a decision (a denial's reason, or none for an approval) and goes on once every
  // waiting call is decided.
  Task<void> decide(std::optional<std::string> callId, std::optional<std::string> denial);
  Task<void> runGroup(std::vector<api::PendingCall> group);
  Task<Json> execute(api::PendingCall call);
  void record(const api::PendingCall& call, const Json& shaped);
  Json sessionPayload() const;

  LoopDeps deps_;
  std::deque<api::PendingCall> batch_;
  Json results_ = Json::array();
  Json attachments_ = Json::array();
  std::map<std::string, std::optional<std::string>> decisions_;  // call id -> deny reason or none
  int count_ = 0;
};

}  // namespace rk::agent

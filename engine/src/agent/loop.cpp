/*
 * Drives a turn as a loop over shared member state: infer returns an answer, takeAnswer turns its
 * calls into batch_, driveBatch empties the batch into results_, and proceed sends those back as
 * the next round's input. A pause is a plain return with batch_, decisions_ and count_ left in
 * place. approve, deny or continueRun later re-enters proceed, which resumes at the front of the
 * batch. None of this state is locked, so the entry points must share one thread.
 */
#include "agent/loop.h"

#include <set>

#include "agent/tool_effect.h"
#include "project/future.h"

namespace rk::agent {

namespace {

Json callJson(const api::PendingCall& c) {
  Json summary = Json::array();
  for (const auto& s : c.reasoning_summary) summary.push_back(s);
  return {{"call_id", c.call_id},
          {"name", c.name},
          {"arguments", c.arguments.is_null() ? Json::object() : c.arguments},
          {"rationale", c.rationale},
          {"reasoning_summary", summary}};
}

}  // namespace

// A shaped result that is not an object adds nothing to the event. For example, {"ok": true,
// "name": "x"} spreads ok, skips name, and then adds the whole object under result.
Json toolResultEvent(const std::string& callId, const std::string& name, const Json& shaped) {
  Json event = {{"call_id", callId}, {"name", name}};
  if (!shaped.is_object()) return event;
  bool collided = false;
  for (auto it = shaped.begin(); it != shaped.end(); ++it) {
    if (it.key() == "call_id" || it.key() == "name" || it.key() == "kind") {
      collided = true;
      continue;
    }
    event[it.key()] = *it;
  }
  if (collided) event["result"] = shaped;
  return event;
}

// The constructor is private, which make_shared cannot reach. The runner must be owned by a
// shared_ptr because its coroutines call shared_from_this.
std::shared_ptr<ClientTurnRunner> ClientTurnRunner::create(LoopDeps deps) {
  return std::shared_ptr<ClientTurnRunner>(new ClientTurnRunner(std::move(deps)));
}

Json ClientTurnRunner::sessionPayload() const {
  return deps_.session ? deps_.session() : Json::object();
}

Task<void> ClientTurnRunner::start(std::string userText, Json carried) {
  // Held in the coroutine frame so the runner outlives each suspension, even if the caller drops
  // its own pointer.
  auto self = shared_from_this();
  deps_.emit("turn_start", Json::object());
  Json input;
  if (!carried.is_array() || carried.empty()) {
    input = {{"user_text", userText}};
  } else {
    // Carried answers take the tool_results slot, so the user's new words travel beside them as
    // extra_texts, which stays an empty array when nothing was typed.
    Json extra = Json::array();
    if (!userText.empty()) extra.push_back(userText);
    input = {{"tool_results", carried}, {"extra_texts", extra}};
  }
  auto task = deps_.infer(input, Json::array());
  const api::RoundResultDTO round = co_await std::move(task);
  if (!takeAnswer(round)) co_return;
  auto rest = proceed();
  co_await std::move(rest);
}

// An error or a text answer ends the turn here, with its closing event already emitted, so callers
// just return on false. Any other kind is treated as a round of tool calls and replaces batch_.
bool ClientTurnRunner::takeAnswer(const api::RoundResultDTO& round) {
  if (deps_.onUsage) deps_.onUsage(round.usage);
  if (round.kind == "error") {
    deps_.emit("error", {{"error", round.error.empty() ? "error" : round.error}});
    return false;
  }
  if (round.kind == "text") {
    if (!round.final_text.empty()) deps_.emit("text", {{"text", round.final_text}});
    deps_.emit("turn_done", sessionPayload());
    return false;
  }
  std::string reasoning;
  bool any = false;
  for (const auto& c : round.pending_calls) {
    for (const auto& s : c.reasoning_summary) {
      reasoning += (any ? "\n" : "") + s;
      any = true;
    }
  }
  if (any) deps_.emit("reasoning", {{"text", reasoning}});
  batch_.assign(round.pending_calls.begin(), round.pending_calls.end());
  return true;
}

Task<void> ClientTurnRunner::proceed() {
  auto self = shared_from_this();
  while (true) {
    auto drive = driveBatch();
    const bool drained = co_await std::move(drive);
    if (!drained) co_return;
    // A stop may have arrived while the last group ran. Its results are not sent but stay in
    // results_ for takeUnsentResults.
    if (deps_.stopped()) {
      deps_.emit("turn_done", sessionPayload());
      co_return;
    }
    Json atts = std::move(attachments_);
    attachments_ = Json::array();
    // Decisions are keyed by call id and belong to the batch that has just drained.
    decisions_.clear();
    // Copied rather than moved: if infer throws, the answers are still in results_ and can be
    // collected by takeUnsentResults.
    Json input = {{"tool_results", results_}};
    auto task = deps_.infer(input, atts);
    const api::RoundResultDTO round = co_await std::move(task);
    // Sent: the model has its answers now.
    results_ = Json::array();
    if (!takeAnswer(round)) co_return;
  }
}

// Once stopped, no call is automatic, whatever the mode.
bool ClientTurnRunner::automatic(const api::PendingCall& call) const {
  if (deps_.stopped()) return false;
  return deps_.mode() == "autopilot" || !needsApproval(call.name, call.arguments);
}

Task<bool> ClientTurnRunner::driveBatch() {
  auto self = shared_from_this();
  while (true) {
    if (deps_.stopped()) {
      deps_.emit("turn_done", sessionPayload());
      co_return false;
    }
    if (batch_.empty()) co_return true;
    // The whole batch is checked before its next call runs, so a harmless read ahead of an
    // undecided call waits too. The check repeats on each pass because mode() may have changed
    // meanwhile.
    Json gated = Json::array();
    for (const auto& c : batch_) {
      if (!automatic(c) && !decisions_.count(c.call_id)) gated.push_back(callJson(c));
    }
    if (!gated.empty()) {
      deps_.emit("awaiting_approval", {{"calls", gated}});
      deps_.emit("turn_paused", sessionPayload());
      co_return false;
    }
    // A copy, since pop_front below destroys the element while the call is still being answered.
    const api::PendingCall head = batch_.front();
    auto decision = decisions_.find(head.call_id);
    // An entry holding a string is a denial; an entry holding nullopt is an approval and falls
    // through to run. A denied call is answered without adding to count_.
    if (decision != decisions_.end() && decision->second) {
      const Json args = head.arguments.is_null() ? Json::object() : head.arguments;
      deps_.emit("tool_call", {{"call_id", head.call_id}, {"name", head.name}, {"args", args}});
      const std::string reason = decision->second->empty() ? DENIED_TEXT : *decision->second;
      record(head, {{"ok", false}, {"error", reason}});
      batch_.pop_front();
      continue;
    }
    std::vector<api::PendingCall> group{head};
    if (toolEffect(head.name) == "read") {
      // Only neighbours join, so a read never overtakes a write. A denied read also ends the group
      // and is answered when it reaches the front. Five reads in a row run as four, then one.
      for (std::size_t i = 1; i < batch_.size() && group.size() < MAX_CONCURRENT_READS; ++i) {
        const auto& c = batch_[i];
        if (toolEffect(c.name) != "read") break;
        auto d = decisions_.find(c.call_id);
        if (d != decisions_.end() && d->second) break;
        group.push_back(c);
      }
    }
    // The group counts as a whole: with a cap of 10 and 8 calls done, a group of three gives 11
    // and pauses before any of them runs.
    if (count_ + static_cast<int>(group.size()) > continueCap(deps_.mode())) {
      Json payload = sessionPayload();
      payload["can_continue"] = true;
      deps_.emit("turn_paused", payload);
      co_return false;
    }
    count_ += static_cast<int>(group.size());
    auto run = runGroup(group);
    co_await std::move(run);
    // Calls leave the batch only after the group has finished, so pending() still names its first
    // call while it runs.
    batch_.erase(batch_.begin(), batch_.begin() + static_cast<long>(group.size()));
  }
}

Task<void> ClientTurnRunner::runGroup(std::vector<api::PendingCall> group) {
  auto self = shared_from_this();
  for (const auto& c : group) {
    deps_.emit("tool_call", {{"call_id", c.call_id},
                             {"name", c.name},
                             {"args", c.arguments.is_null() ? Json::object() : c.arguments}});
  }
  if (group.size() == 1) {
    auto task = execute(group.front());
    const Json shaped = co_await std::move(task);
    record(group.front(), shaped);
    co_return;
  }
  auto ex = co_await asio::this_coro::executor;
  // Shared by the completion handlers, the last of which resolves the promise awaited below.
  // Results are recorded in the order the reads finish, so call_id, not position, ties an answer
  // to its call.
  auto remaining = std::make_shared<std::size_t>(group.size());
  project::Promise<project::Unit> all;
  for (const auto& c : group) {
    asio::co_spawn(ex, execute(c),
                   [self, c, remaining, all](std::exception_ptr, Json shaped) mutable {
                     self->record(c, shaped);
                     if (--*remaining == 0) all.resolve(project::Unit{});
                   });
  }
  const auto finished = all.future();
  auto wait = finished.wait();
  co_await std::move(wait);
}

// Never throws: a failing tool is the call's answer, and the model sees it.
Task<Json> ClientTurnRunner::execute(api::PendingCall call) {
  auto self = shared_from_this();
  Json result;
  try {
    auto task =
        deps_.runTool(call.name, call.arguments.is_null() ? Json::object() : call.arguments);
    result = co_await std::move(task);
  } catch (const std::exception& e) {
    const std::string text = std::string("Error: ") + e.what();
    if (deps_.onToolError) deps_.onToolError(call.name, call.arguments, text);
    result = {{"ok", false}, {"error", text}};
  }
  // A bare value such as 5 becomes {"result": 5}, because toolResultEvent would drop a result that
  // is not an object.
  if (!result.is_object()) result = Json{{"result", result}};
  if (result.contains("_attachments")) {
    Json raw = result["_attachments"];
    // Removed before shaping, so the raw list reaches neither the chat event nor the model's
    // result.
    result.erase("_attachments");
    if (deps_.collectAttachments) {
      try {
        auto collect = deps_.collectAttachments(raw);
        Json got = co_await std::move(collect);
        if (got.is_array()) {
          for (auto& a : got) attachments_.push_back(std::move(a));
        }
      } catch (const std::exception&) {
        // An unreadable list is skipped.
      }
    }
  }
  // Paths are scrubbed before the size cap applies. The call's arguments go along so that text the
  // model wrote itself can stay readable in error messages.
  co_return capToolResult(scrubAbsolutePaths(result, thisMachinesPrivateStrings(), call.arguments),
                          deps_.maxResultChars);
}

void ClientTurnRunner::record(const api::PendingCall& call, const Json& shaped) {
  deps_.emit("tool_result", toolResultEvent(call.call_id, call.name, shaped));
  results_.push_back({{"call_id", call.call_id}, {"name", call.name}, {"result", shaped}});
}

std::string ClientTurnRunner::firstUndecided() const {
  for (const auto& c : batch_) {
    if (!automatic(c) && !decisions_.count(c.call_id)) return c.call_id;
  }
  return {};
}

// Without an id the decision goes to the first waiting call, and nothing happens if none waits.
// With A and B waiting, approving A only stores the decision; deciding B then resumes the turn.
Task<void> ClientTurnRunner::decide(std::optional<std::string> callId,
                                    std::optional<std::string> denial) {
  auto self = shared_from_this();
  const std::string id = callId && !callId->empty() ? *callId : firstUndecided();
  if (id.empty()) co_return;
  decisions_[id] = std::move(denial);
  if (!firstUndecided().empty()) co_return;  // another still waits
  auto rest = proceed();
  co_await std::move(rest);
}

Task<void> ClientTurnRunner::approve(std::optional<std::string> callId) {
  return decide(std::move(callId), std::nullopt);
}

// A missing or empty reason becomes DENIED_TEXT, because a nullopt passed to decide would mean
// approval.
Task<void> ClientTurnRunner::deny(std::optional<std::string> reason,
                                  std::optional<std::string> callId) {
  return decide(std::move(callId), reason && !reason->empty() ? *reason : std::string(DENIED_TEXT));
}

Task<void> ClientTurnRunner::continueRun() {
  auto self = shared_from_this();
  // Gives the waiting group a fresh allowance; the batch and the decisions already made are kept.
  count_ = 0;
  auto rest = proceed();
  co_await std::move(rest);
}

// Entries have the same shape as those record builds, so the array can be passed to start as
// carried, with every call left in the batch answered under its own id.
Json ClientTurnRunner::takeUnsentResults() {
  Json owed = std::move(results_);
  results_ = Json::array();
  if (!owed.is_array()) owed = Json::array();
  for (const auto& c : batch_) {
    owed.push_back({{"call_id", c.call_id},
                    {"name", c.name},
                    {"result", {{"ok", false}, {"error", NOT_RUN_TEXT}}}});
  }
  batch_.clear();
  return owed;
}

std::optional<api::PendingCall> ClientTurnRunner::pending() const {
  if (batch_.empty()) return std::nullopt;
  return batch_.front();
}

}  // namespace rk::agent

/*
 * Runs one project's conversation: it loads the stored turns, sends messages through a turn
 * runner, and records what comes back. send creates an Execution with its own token and abort
 * signal; runTurn takes the timeline checkpoint and starts the runner, whose events reach
 * applyEvent and finally endTurn. Code that resumes after a wait checks live(exec), so results of
 * a replaced execution do not touch the newer turn. Undo, redo and restore put saved timelines
 * back and flag turns instead of deleting them. Closing calls quiesce, whenQuiescent and saveNow,
 * then deactivate, or resume if the save failed.
 */
#include "chat/store.h"

#include <algorithm>
#include <boost/asio/steady_timer.hpp>
#include <cmath>
#include <set>

#include "agent/path_scrub.h"
#include "agent/tool_effect.h"
#include "api/client.h"
#include "api/errors.h"
#include "chat/feedback.h"
#include "edit/engine.h"
#include "jobs/notes.h"
#include "project/runtime.h"
#include "project/types.h"
#include "timeline/document_json.h"

namespace rk::chat {

namespace {

// Rounds to a whole number, so 12 and 12.0 give the same key text "12" and 12.6 gives "13". A
// missing or non-numeric member counts as "0".
std::string num(const Json& m, const char* key) {
  auto it = m.find(key);
  if (it == m.end() || !it->is_number()) return "0";
  return std::to_string(static_cast<long long>(std::llround(it->get<double>())));
}

// The identity that de-duplicates staged references.
std::string mentionKey(const Json& m) {
  // Only the members named for a kind decide identity. A range from frame 10 to 48 becomes
  // "range:10-48", so two such ranges are one reference even if their other members differ.
  const std::string kind = textOf(m, "kind");
  if (kind == "playhead") return "playhead:" + num(m, "frame");
  if (kind == "range") return "range:" + num(m, "startFrame") + "-" + num(m, "endFrame");
  if (kind == "clip") return "clip:" + textOf(m, "clipId");
  if (kind == "media") return "media:" + textOf(m, "ref");
  if (kind == "gap") {
    return "gap:" + textOf(m, "trackId") + ":" + num(m, "startFrame") + "-" + num(m, "endFrame");
  }
  // An unknown kind is keyed by its whole JSON, so any differing member makes it a separate
  // reference.
  return kind + ":" + dumpText(m);
}

// Serves styles and workflows alike. name receives the setting with its case kept, because the
// caller builds a folder path from it; only the comparison is lower-cased, so "None" and "OFF"
// also mean that nothing is active.
bool activeStyle(const Json& settings, const char* key, std::string& name) {
  name = textOf(settings, key);
  std::string lower = name;
  std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
  return !(lower.empty() || lower == "none" || lower == "off" || lower == "skip");
}

// Missing, blank and unreadable files all come back as an empty string, so a body that cannot be
// read leaves the configuration without it rather than failing the round.
std::string readBody(const ProjectStoreAccess& store, const std::string& rel) {
  try {
    const std::string path = store.projectDir() + "/" + rel;
    if (!store.exists(path)) return {};
    std::string text = store.readText(path);
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) return {};
    return text;
  } catch (const std::exception&) {
    return {};
  }
}

// Rethrowing is how the type inside an exception_ptr is found. The pointer must not be null, so
// runStep calls this only after it has caught something.
bool isAbort(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const api::RequestAbortedError&) {
    return true;
  } catch (...) {
    return false;
  }
}

// Rate and credit limits are normal outcomes: runStep shows them in the conversation and sends no
// error report for them.
bool isExpectedLimit(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const api::RateLimitError&) {
    return true;
  } catch (const api::CreditLimitError&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

// Called for every round, so a changed setting or style reaches the model in the next one. Null
// when project.json is missing, unreadable or malformed, or has no settings object. Only the
// settings are passed on, not the other members of the file.
Json projectConfig(const ProjectStoreAccess& store) {
  const std::string path = store.projectDir() + "/internals/project.json";
  Json doc;
  try {
    if (!store.exists(path)) return nullptr;
    // Parsing with exceptions off turns malformed text into a discarded value, which the check
    // below catches.
    doc = Json::parse(store.readText(path), nullptr, false);
  } catch (const std::exception&) {
    return nullptr;
  }
  if (doc.is_discarded() || !doc.is_object() || !doc.contains("settings") ||
      !doc["settings"].is_object()) {
    return nullptr;
  }
  const Json settings = doc["settings"];
  Json out = {{"settings", settings}};
  std::string name;
  if (activeStyle(settings, "active_style", name)) {
    const std::string body = readBody(store, "internals/styles/" + name + "/style.md");
    if (!body.empty()) out["style_body"] = body;
  }
  if (activeStyle(settings, "active_workflow", name)) {
    const std::string body = readBody(store, "internals/workflows/" + name + "/WORKFLOW.md");
    if (!body.empty()) out["workflow_body"] = body;
  }
  return out;
}

// Writes the message that wakes the model, one line per job. A finished job labelled "Music" with
// refs m1 and m2 reads "- Music is ready (m1, m2)"; a failed one reads "FAILED:" with its error,
// or "unknown error" when it has none.
std::string jobWakePrompt(const Json& jobs, const agent::PrivateStrings& known) {
  std::string out = "Background work you started earlier has finished:";
  if (jobs.is_array()) {
    for (const auto& job : jobs) {
      const std::string label = textOf(job, "label");
      if (textOf(job, "status") == "failed") {
        // A tool's result reaching the model by another way: scrubbed as the turn loop does.
        const std::string error = agent::scrubMachineText(textOf(job, "error"), known);
        out += "\n- " + label + " FAILED: " + (error.empty() ? "unknown error" : error);
        continue;
      }
      out += "\n- " + label + " is ready";
      // Media references win over the detail text, which is used only when the list is missing or
      // empty.
      const Json refs = job.value("media_refs", Json::array());
      if (refs.is_array() && !refs.empty()) {
        std::string joined;
        for (const auto& r : refs) {
          if (r.is_string()) joined += (joined.empty() ? "" : ", ") + r.get<std::string>();
        }
        out += " (" + joined + ")";
      } else if (!textOf(job, "detail").empty()) {
        // The program's account of what it made ("saved as <file>"): the names in it are the
        // project's, as the tool's own result gives them (path_scrub.h).
        out += " \u2014 " + agent::scrubPathsInText(textOf(job, "detail"), known);
      }
    }
  }
  out +=
      "\n\nContinue what you were doing if there is more to do. If a job failed, say so and offer a"
      "\nway forward instead of silently retrying anything that costs money.";
  return out;
}

// Refuses while a turn runs, while the project closes, or while calls wait for approval, because
// send would discard those waiting calls. The message goes out as a system turn, which leaves the
// staged references for the user.
bool ChatStore::resumeForJobs(const Json& jobs) {
  if (streaming_ || closing_ || !jobs.is_array() || jobs.empty() || !pending_.empty()) return false;
  return send(jobWakePrompt(jobs), Json::array(), true);
}

// A store must be owned by a shared_ptr from the start, because its methods call shared_from_this
// and weak_from_this.
std::shared_ptr<ChatStore> ChatStore::create(std::string projectId, ChatEnv env) {
  return std::shared_ptr<ChatStore>(new ChatStore(std::move(projectId), std::move(env)));
}

// Null until load has opened a host. The pointer belongs to that host, so work sent to the file
// executor takes a copy of the access object instead.
const ProjectStoreAccess* ChatStore::store() const {
  return host_ ? host_->store() : nullptr;
}

// True only when the conversation is loaded, its session is live, its host still serves the
// folder, and that host is the one the tool cache holds. The last test is skipped when no heldHost
// hook is set.
bool ChatStore::current() const {
  const auto* st = store();
  if (!loaded_ || !st || !st->sessionLive() || !host_->servesFolder(nullptr)) return false;
  return !env_.heldHost || env_.heldHost(projectId_) == host_;
}

// Rebuilds the session from known members only, with 0 for missing counters; anything else, such
// as can_continue, is dropped. Both flags come from the turns: with one kept turn followed by two
// undone ones, can_undo and can_redo are both true.
Json ChatStore::localSession() const {
  const Json base = session_.is_object() ? session_ : Json::object();
  Json s = Json::object();
  for (const char* k :
       {"cost_usd", "input_tokens", "context_tokens", "output_tokens", "reasoning_tokens"}) {
    s[k] = base.contains(k) && base[k].is_number() ? base[k] : Json(0);
  }
  s["approval_mode"] = base.contains("approval_mode") ? base["approval_mode"] : Json(mode_);
  s["finished"] = base.contains("finished") ? base["finished"] : Json(true);
  s["pending"] = base.contains("pending") ? base["pending"] : Json(false);
  if (base.contains("final_mp4")) s["final_mp4"] = base["final_mp4"];
  bool canUndo = false;
  for (const auto& t : turns_) canUndo = canUndo || !t.undone;
  s["can_undo"] = canUndo;
  s["can_redo"] = !turns_.empty() && turns_.back().undone;
  return s;
}

Json ChatStore::sessionJson() const {
  return session_.is_object() ? session_ : Json();
}

namespace {

// The checkpoint is sent as a yes or no, and the after-timeline not at all: whole timelines stay
// in the engine.
Json turnJson(const Turn& t) {
  return {{"id", t.id},
          {"userText", t.userText},
          {"attachments", t.attachments},
          {"mentions", t.mentions},
          {"parts", t.parts},
          {"status", t.status},
          {"system", t.system},
          {"checkpoint", !t.checkpoint.is_null()},
          {"undone", t.undone}};
}

}  // namespace

// The full picture: the controls plus every turn. It grows with the conversation, so publish sends
// a smaller update while a turn runs.
Json ChatStore::stateJson() const {
  Json state = controlsJson();
  Json turns = Json::array();
  for (const auto& t : turns_) turns.push_back(turnJson(t));
  state["turns"] = std::move(turns);
  return state;
}

// Everything except the turns, shared by the full state and the small update. Unset optionals
// appear as null, so the members are always present.
Json ChatStore::controlsJson() const {
  return {{"projectId", projectId_},
          {"transcriptId", transcriptId_ ? Json(*transcriptId_) : Json()},
          {"execToken", exec_ ? Json(exec_->token) : Json()},
          {"session", sessionJson()},
          {"streaming", streaming_},
          {"pending", pending_},
          {"canContinue", canContinue_},
          {"closing", closing_},
          {"error", error_ ? Json(*error_) : Json()},
          {"model", model_},
          {"effort", effort_},
          {"mode", mode_},
          {"pendingMentions", pendingMentions_},
          {"loaded", loaded_}};
}

void ChatStore::publishAll() {
  if (env_.emit) env_.emit("chat_state", stateJson());
}

// Only the last turn changes while a conversation runs; earlier turns change only through load,
// undo, redo and restore, which send everything.
void ChatStore::publish() {
  if (!env_.emit) return;
  Json update = controlsJson();
  // The count goes along because the update itself carries just one turn.
  update["turnCount"] = turns_.size();
  update["lastTurn"] = turns_.empty() ? Json() : turnJson(turns_.back());
  env_.emit("chat_update", update);
}

// Sends only the newly added text, so a long answer is not sent again with each piece. The turn id
// and count tell the page which turn the text belongs to.
void ChatStore::publishDelta(const std::string& kind, const std::string& text) {
  if (!env_.emit || turns_.empty()) return;
  env_.emit("chat_delta", {{"projectId", projectId_},
                           {"turnId", turns_.back().id},
                           {"turnCount", turns_.size()},
                           {"kind", kind},
                           {"text", text}});
}

// Everything is copied, so a save still under way is unaffected when the turns change or are
// cleared.
ClientSession ChatStore::snapshot() const {
  ClientSession s;
  s.requests = buildRequests(turns_);
  s.providerSnapshot = providerSnapshot_;
  s.transcriptId = transcriptId_;
  s.session = session_;
  return s;
}

// Saves in the background, and only while the project is shown. The close uses saveNow, which has
// no such condition.
void ChatStore::persistSoon() {
  const auto* st = store();
  // A conversation not yet read from its file (a load in flight, one stopped by a close) holds
  // none of its turns: written, it would empty the file.
  if (!st || !loaded_ || !env_.shows(projectId_)) return;
  persistSessionSoon(*st, snapshot());
}

// Null stands for no timeline: the project is not shown, has no store, or could not be read.
// runTurn then keeps a null checkpoint, and endTurn leaves the after-timeline as it was.
Task<Json> ChatStore::currentTimeline() {
  const auto* st = store();
  if (!st || !env_.shows(projectId_)) co_return Json();
  try {
    auto task = edit::loadTimeline(*st);
    const auto timeline = co_await std::move(task);
    co_return timeline::timelineToJson(timeline);
  } catch (const std::exception&) {
    co_return Json();
  }
}

// Answers whether the edit engine accepted the replacement; false without a store.
Task<bool> ChatStore::replaceTimeline(const Json& timeline) {
  const auto* st = store();
  if (!st) co_return false;
  auto fut = edit::replaceTimeline(*st, timeline::timelineFromJson(timeline));
  auto wait = fut.wait();
  co_return co_await std::move(wait);
}

// Conversation id and token must both match, as runTool put them into the origin. After retire
// there is no execution, so no origin matches.
bool ChatStore::executionCurrent(const project::MutationOrigin& origin) const {
  return exec_ && transcriptId_ && origin.chatSessionId == *transcriptId_ &&
         origin.executionId == exec_->token;
}

Task<bool> ChatStore::replaceCounted(Json timeline) {
  auto self = shared_from_this();
  // A turn without a recorded timeline has nothing to put back. True lets undo and redo go on and
  // change only the turn's flag.
  if (timeline.is_null()) co_return true;
  // Counted while it runs, so the project's close waits for it (whenQuiescent).
  struct Counted {
    int& n;
    explicit Counted(int& count) : n(count) { ++n; }
    ~Counted() { --n; }
  } counted(operations_);
  auto replace = replaceTimeline(timeline);
  // The count drops when this coroutine ends, also by an exception, so whenQuiescent cannot wait
  // on a replacement that failed.
  co_return co_await std::move(replace);
}

// Coroutines still suspended hold their own pointer to the execution, so the flags are set on the
// object before the store lets go of it. The runner stays in place: send still needs its unsent
// results.
void ChatStore::retire() {
  if (exec_) {
    exec_->retired = true;
    exec_->stopped = true;
    if (exec_->signal) exec_->signal->abort("retired");
  }
  exec_.reset();
}

// Empties the store and publishes that first, so the page does not show old turns during the read,
// and loaded_ stays false so nothing can be saved or sent. Any running turn is abandoned.
Task<void> ChatStore::load() {
  auto self = shared_from_this();
  // A later load, quiesce or deactivate raises the counter and so cancels this load.
  const std::uint64_t generation = ++loadGeneration_;
  retire();
  runner_.reset();
  turns_.clear();
  session_ = Json();
  providerSnapshot_ = Json();
  pending_ = Json::array();
  streaming_ = false;
  canContinue_ = false;
  closing_ = false;
  error_.reset();
  pendingMentions_ = Json::array();
  loaded_ = false;
  publishAll();
  host_ = env_.openHost(projectId_);
  ClientSession stored;
  try {
    // The future is kept in a variable: wait() reads it when awaited, not when called.
    const auto built = host_->ready();
    auto ready = built.wait();
    co_await std::move(ready);
    // Copied because the read runs on the file executor, away from the store's own members.
    const ProjectStoreAccess st = *host_->store();
    auto read = [st] { return loadSession(st); };
    auto task = project::projectRuntime().files.run(std::move(read));
    stored = co_await std::move(task);
  } catch (const std::exception& e) {
    if (env_.report) env_.report("chat.load", e.what());
  }
  // If this load took number 1 and a newer one number 2, this one wakes, sees 1 against 2 and
  // leaves without touching the newer state.
  if (generation != loadGeneration_) co_return;
  turns_ = mapRequests(stored.requests);
  // The stored id is kept so the conversation continues under it; a project without one gets a new
  // id.
  transcriptId_ = stored.transcriptId ? *stored.transcriptId : project::newSessionId();
  // Assigned before localSession is called, because that function reads session_ as its base and
  // the freshly mapped turns for the flags.
  session_ = stored.session;
  session_ = localSession();
  providerSnapshot_ = stored.providerSnapshot;
  loaded_ = true;
  publishAll();
  // Attaching delivers what finished while the project was closed, so it waits for this tick's
  // publication.
  asio::post(project::projectRuntime().editor, [self] { self->attachJobs(); });
}

// Registers this chat as the receiver of the folder's job completions. It runs after a load and
// again on route changes, and does nothing until the conversation is loaded and the project shown.
void ChatStore::attachJobs() {
  const auto* st = store();
  if (!st || !loaded_ || closing_ || (env_.shows && !env_.shows(projectId_))) return;
  const std::string dir = st->projectDir();
  // If the project folder has changed, the old registration is removed first; otherwise it would
  // stay behind under the old path.
  if (!jobsDir_.empty() && jobsDir_ != dir) detachJobs();
  jobsDir_ = dir;
  // The registered callbacks hold a weak pointer, so they do not keep a disposed chat alive.
  std::weak_ptr<ChatStore> weak = weak_from_this();
  // The first callback says whether the chat can take a message now, by the same conditions
  // resumeForJobs checks; the second receives the settled jobs.
  jobs::registerJobSink(dir, jobs::JobSink{[weak] {
                                             auto self = weak.lock();
                                             return self && !self->streaming_ && !self->closing_ &&
                                                    self->pending_.empty();
                                           },
                                           [weak](std::vector<jobs::SettledJob> settled) {
                                             auto self = weak.lock();
                                             if (!self) return;
                                             Json list = Json::array();
                                             for (const auto& job : settled)
                                               list.push_back(job.toJson());
                                             self->resumeForJobs(list);
                                           }});
}

// An empty jobsDir_ means nothing is registered, so a second call does nothing.
void ChatStore::detachJobs() {
  if (jobsDir_.empty()) return;
  jobs::unregisterJobSink(jobsDir_);
  jobsDir_.clear();
}

// Posted rather than called, so that the current handler finishes first: a delivery can start a
// new turn through send. The folder is copied because detachJobs may clear it meanwhile.
void ChatStore::flushJobsSoon() {
  if (jobsDir_.empty()) return;
  asio::post(project::projectRuntime().editor, [dir = jobsDir_] { jobs::flushJobNotes(dir); });
}

// Adds the turn and starts it in the background; true means started, not answered. Returns false
// and changes nothing when busy, closing, unloaded or given blank text. A turn waiting for
// approval does not block a new message: its waiting list is dropped, and runTurn supplies answers
// for its open calls.
bool ChatStore::send(std::string text, Json attachments, bool system, std::optional<Json> shown) {
  if (streaming_ || closing_ || !loaded_) return false;
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) return false;
  Json mentions = Json::array();
  if (system) {
    // Staged references wait for the user's own message.
  } else if (shown && shown->is_array()) {
    // Keeps the first of equal references and unstages just what was sent. With A, A, B shown and
    // B, C staged, the message carries A and B, and C stays staged.
    std::set<std::string> keys;
    for (const auto& m : *shown) {
      if (m.is_object() && keys.insert(mentionKey(m)).second) mentions.push_back(m);
    }
    Json kept = Json::array();
    for (const auto& m : pendingMentions_) {
      if (!keys.count(mentionKey(m))) kept.push_back(m);
    }
    pendingMentions_ = std::move(kept);
  } else {
    mentions = std::move(pendingMentions_);
    // A moved-from value is not relied on, so the staging list is made an empty array again.
    pendingMentions_ = Json::array();
  }
  Turn turn;
  turn.id = project::newSessionId();
  turn.userText = text;
  turn.attachments = attachments.is_array() ? attachments : Json::array();
  turn.mentions = mentions;
  turn.system = system;
  turn.status = "streaming";
  // Taken before the new turn is added, so it holds earlier turns only; each round combines it
  // with its own input to form the transcript.
  const Json base = buildRequests(turns_);
  turns_.push_back(std::move(turn));
  pending_ = Json::array();
  streaming_ = true;
  error_.reset();
  canContinue_ = false;

  // Tool results the old runner never delivered are taken before it is dropped below; afterwards
  // they could not be recovered and their calls would lack the real answers.
  Json carried = runner_ ? runner_->takeUnsentResults() : Json::array();
  retire();
  runner_.reset();
  auto exec = std::make_shared<Execution>();
  // Tokens only rise within a store, so a change still arriving from execution 4 does not match
  // once execution 5 has started.
  exec->token = ++nextToken_;
  exec->signal = std::make_shared<AbortSignal>();
  exec->host = env_.openHost(projectId_);
  exec_ = exec;
  publish();
  const std::string modelText = agent::composeModelText(text, turns_.back().attachments, mentions);
  // The coroutine outlives this call, so it receives its arguments by value.
  asio::co_spawn(project::projectRuntime().editor,
                 runTurn(exec, modelText, std::move(carried), base), asio::detached);
  return true;
}

Task<void> ChatStore::runTurn(ExecPtr exec, std::string modelText, Json carried,
                              Json baseRequests) {
  auto self = shared_from_this();
  // The checkpoint first, and on disk before any tool can run: a crash mid-turn still leaves the
  // way back.
  auto cp = currentTimeline();
  Json checkpoint = co_await std::move(cp);
  // While the timeline was read, a stop, a close or another load may have ended this turn; the
  // last turn might then not be this one.
  if (!live(exec)) co_return;
  turns_.back().checkpoint = checkpoint;
  persistSoon();
  try {
    const auto built = exec->host->ready();
    auto ready = built.wait();
    co_await std::move(ready);
  } catch (const std::exception& e) {
    if (!live(exec)) co_return;
    const std::string message = e.what();
    endTurn([&] {
      error_ = message;
      turns_.back().status = "error";
      turns_.back().parts.push_back({{"kind", "error"}, {"error", message}});
    });
    co_return;
  }
  if (!live(exec)) co_return;
  // Answers owed: the abandoned runner's first, then calls a crash left open.
  Json owed = carried.is_array() ? carried : Json::array();
  // All turns except the one just added, which has no calls yet.
  std::vector<Turn> before(turns_.begin(), turns_.end() - 1);
  std::set<std::string> have;
  for (const auto& r : owed) have.insert(textOf(r, "call_id"));
  for (const auto& r : unansweredCalls(before)) {
    if (!have.count(textOf(r, "call_id"))) owed.push_back(r);
  }
  // Kept as a member so that approve, deny and continueRun reach the same runner; the local copy
  // keeps it alive for this step if the store drops it.
  runner_ = agent::ClientTurnRunner::create(depsFor(exec, baseRequests));
  auto runner = runner_;
  // Built apart from the co_await: GCC 12 can destroy a co_await operand's temporaries twice.
  auto step = runStep(exec, [runner, modelText, owed]() { return runner->start(modelText, owed); });
  co_await std::move(step);
}

// Builds the hooks through which the runner reaches the model, the tools and this store. They hold
// the store weakly, because the store owns the runner that owns them and a strong pointer would
// close a cycle. The execution is held strongly, so its flags stay readable after it is replaced.
agent::LoopDeps ChatStore::depsFor(const ExecPtr& exec, Json baseRequests) {
  std::weak_ptr<ChatStore> weak = weak_from_this();
  agent::LoopDeps d;
  d.maxResultChars = env_.maxResultChars;
  d.infer = [weak, exec, baseRequests](Json input, Json atts) -> Task<api::RoundResultDTO> {
    auto self = weak.lock();
    if (!self || !self->live(exec)) throw api::RequestAbortedError();
    Json project;
    if (const auto* st = self->store()) project = projectConfig(*st);
    // Remembered because the user may switch models before this round's tools run; runTool must
    // name the model that made the call.
    exec->model = self->model_;
    // The words of the conversation and the project's own leave as written, the home folder in a
    // path read "~" (path_scrub.h); tool results were shaped as they came back. Of the attachments
    // only the captions are text: a file's name, a path reduced to one.
    for (Json& a : atts) {
      if (a.is_object() && a.contains("caption") && a["caption"].is_string())
        a["caption"] = agent::scrubPathsInText(a["caption"].get<std::string>());
    }
    // Model and effort are read afresh for each round, so a change in the controls takes effect
    // within a running turn.
    Json body = {{"round_input", agent::scrubConversationIn(input)},
                 {"attachments", atts},
                 {"model", self->model_},
                 {"effort", self->effort_},
                 {"project_id", self->projectId_},
                 {"transcript_id", self->transcriptId_ ? Json(*self->transcriptId_) : Json()},
                 {"transcript", agent::scrubConversationIn(
                                    transcriptForRound(baseRequests, input, self->turns_))},
                 {"provider_snapshot", self->providerSnapshot_},
                 {"project", agent::scrubConversationIn(project)}};
    auto onDelta = [weak, exec](const api::RoundDelta& delta) {
      // Pieces that still arrive after the execution was replaced are dropped, so they cannot be
      // added to a newer turn.
      auto s = weak.lock();
      if (!s || !s->live(exec)) return;
      s->applyEvent("delta_" + delta.kind, {{"text", delta.text}});
    };
    // The signal is passed as a plain pointer, so the execution has to keep it until the request
    // ends.
    auto task = self->env_.client->inferRoundStreaming(body, onDelta, exec->signal.get());
    api::RoundResultDTO round = co_await std::move(task);
    // A round without a snapshot keeps the previous one instead of erasing it.
    if (self->live(exec) && !round.provider_snapshot.is_null()) {
      self->providerSnapshot_ = round.provider_snapshot;
    }
    co_return round;
  };
  // Refusals come back as ordinary failed results, not exceptions, so the runner has an answer for
  // the call.
  d.runTool = [weak, exec](std::string name, Json args) -> Task<Json> {
    auto self = weak.lock();
    if (!self || !self->live(exec) || exec->stopped) {
      co_return Json{{"ok", false}, {"error", "turn cancelled"}};
    }
    if (!exec->host->has(name)) co_return Json{{"ok", false}, {"error", "unknown tool: " + name}};
    // Marks the change with conversation and execution, the pair executionCurrent checks.
    project::MutationOrigin origin{self->transcriptId_.value_or(""), 0, exec->token};
    // A tool that shapes what it attaches to the model that will read it is told which model made
    // the call. Only those tools get it: others take every key they are given as a change.
    if (agent::readsCallingModel(name) && args.is_object()) args["_model_id"] = exec->model;
    auto task = exec->host->run(name, args, exec->signal, origin);
    Json result = co_await std::move(task);
    // A call the user stopped ends by the abort; its failure is the Stop, not a fault of the tool,
    // and reads as stopped to both the user and the model.
    if (exec->stopped && result.is_object() && result.contains("ok") && result["ok"] == false) {
      co_return Json{{"ok", false}, {"error", agent::STOPPED_TEXT}, {"stopped", true}};
    }
    co_return result;
  };
  // Reading the files goes to the file executor with a copy of the store access. Without a store
  // the round simply has no attachments.
  d.collectAttachments = [weak](Json raw) -> Task<Json> {
    auto self = weak.lock();
    if (!self || !self->store()) co_return Json::array();
    const ProjectStoreAccess st = *self->store();
    auto read = [st, raw] { return agent::collectInferenceAttachments(raw, &st); };
    auto task = project::projectRuntime().files.run(std::move(read));
    co_return co_await std::move(task);
  };
  d.emit = [weak, exec](const std::string& name, const Json& data) {
    auto self = weak.lock();
    if (self && self->live(exec)) self->applyEvent(name, data);
  };
  // Read when asked, so switching between default and autopilot applies to calls still to come in
  // the same turn.
  d.mode = [weak] {
    auto self = weak.lock();
    return self ? self->mode_ : std::string("default");
  };
  // A vanished store counts as stopped, so the runner does not carry on for nobody.
  d.stopped = [weak, exec] {
    auto self = weak.lock();
    return !self || exec->stopped || !self->live(exec);
  };
  // Counters add up over the rounds, but the context size is the latest input alone. Rounds of
  // 1000 and 1500 input tokens give input_tokens 2500 and context_tokens 1500. A round that
  // reports no input keeps the last context size.
  d.onUsage = [weak, exec](const api::Usage& u) {
    auto self = weak.lock();
    if (!self || !self->live(exec)) return;
    Json s = self->session_.is_object() ? self->session_ : self->localSession();
    s["input_tokens"] = s.value("input_tokens", 0.0) + u.input_tokens;
    s["output_tokens"] = s.value("output_tokens", 0.0) + u.output_tokens;
    s["reasoning_tokens"] = s.value("reasoning_tokens", 0.0) + u.reasoning_tokens;
    s["cost_usd"] = s.value("cost_usd", 0.0) + u.cost_usd;
    if (u.input_tokens > 0) s["context_tokens"] = u.input_tokens;
    self->session_ = s;
  };
  // Supplies the session with its flags worked out anew, since the stored ones may predate the
  // latest turn. finished is the opposite of pending, and can_continue is removed so that a past
  // pause does not linger.
  d.session = [weak] {
    auto self = weak.lock();
    if (!self) return Json::object();
    Json s = self->session_.is_object() ? self->session_ : self->localSession();
    const Json flags = self->localSession();
    s["can_undo"] = flags["can_undo"];
    s["can_redo"] = flags["can_redo"];
    s["approval_mode"] = self->mode_;
    const bool pending = self->runner_ && self->runner_->pending().has_value();
    s["pending"] = pending;
    s["finished"] = !pending;
    s.erase("can_continue");
    return s;
  };
  d.onToolError = [weak](const std::string& name, const Json&, const std::string& error) {
    auto self = weak.lock();
    if (self && self->env_.report) self->env_.report("chat.tool." + name, error);
  };
  return d;
}

// Shared frame for starting, approving, denying and continuing: it marks the chat as streaming,
// waits for the runner, and turns a failure into an ended turn. A normal return may also mean that
// the runner waits for approval or has paused.
Task<void> ChatStore::runStep(ExecPtr exec, std::function<Task<void>()> step) {
  auto self = shared_from_this();
  streaming_ = true;
  error_.reset();
  canContinue_ = false;
  publish();
  std::exception_ptr failure;
  try {
    auto task = step();
    co_await std::move(task);
  } catch (...) {
    failure = std::current_exception();
  }
  // Checked before failures are looked at: once the execution is replaced, its error belongs to
  // nobody and must not end the newer turn.
  if (!live(exec)) co_return;
  if (failure) {
    // An abort is not shown as an error. After stop, endTurn has already run; this second call
    // finds the turn no longer live, so it takes no further after-timeline.
    if (exec->signal->aborted() || isAbort(failure)) {
      endTurn([] {});
      co_return;
    }
    // A limit is shown as a part of the turn and not reported. Other failures are reported and
    // appear only as the chat's current error.
    const bool expected = isExpectedLimit(failure);
    const std::string message = toUserMessage(failure);
    if (!expected && env_.report) env_.report("chat.turn", describeError(failure));
    endTurn([&] {
      error_ = message;
      if (!turns_.empty()) {
        turns_.back().status = "error";
        if (expected) turns_.back().parts.push_back({{"kind", "error"}, {"error", message}});
      }
    });
    co_return;
  }
  // Cleared so that a waiting call can be decided, a paused turn continued or a new message sent.
  streaming_ = false;
  publish();
}

// Applies one runner event to the last turn. Streamed pieces build provisional parts, and the
// complete event then replaces them. Only complete parts are saved in the background, not each
// piece.
void ChatStore::applyEvent(const std::string& name, const Json& data) {
  if (turns_.empty()) return;
  Turn& last = turns_.back();
  auto dropPartials = [&last] { last.parts = settledParts(last.parts); };
  if (name == "delta_text" || name == "delta_reasoning") {
    const std::string kind = name == "delta_text" ? "text" : "reasoning";
    const std::string text = textOf(data, "text");
    if (text.empty()) return;
    // A piece extends the last part if that is provisional and of the same kind: "Hel" and "lo"
    // become one text part "Hello". A change from reasoning to text starts a new part.
    if (!last.parts.empty() && isPartialPart(last.parts.back()) &&
        textOf(last.parts.back(), "kind") == kind) {
      last.parts.back()["text"] = textOf(last.parts.back(), "text") + text;
    } else {
      last.parts.push_back({{"kind", kind}, {"text", text}, {"partial", true}});
    }
    publishDelta(kind, text);
    return;
  }
  if (name == "delta_reset") {
    dropPartials();
    publish();
    return;
  }
  if (name == "reasoning" || name == "tool_call" || name == "tool_result" || name == "text") {
    // The full event repeats what was streamed, so the provisional parts go first; otherwise the
    // text would appear twice.
    dropPartials();
    last.parts.push_back(partFromEvent(name, data));
    persistSoon();
    publish();
    return;
  }
  if (name == "awaiting_approval") {
    // The event holds either a list of calls or a single call, which is wrapped so that pending_
    // is an array of calls in both cases.
    pending_ = data.contains("calls") ? data["calls"] : Json::array({data});
    last.status = "awaiting";
    publish();
    return;
  }
  if (name == "turn_paused") {
    // A pause does not end the turn: runner and execution stay, and continueRun goes on with them
    // if can_continue was set.
    session_ = data;
    canContinue_ = data.value("can_continue", false);
    publish();
    return;
  }
  if (name == "turn_done") {
    endTurn([&] {
      session_ = data;
      if (data.contains("provider_snapshot")) providerSnapshot_ = data["provider_snapshot"];
    });
    return;
  }
  if (name == "error") {
    endTurn([&] {
      // The chat's error and the part need some text, so an event without one reads "error".
      const std::string message = textOf(data, "error").empty() ? "error" : textOf(data, "error");
      error_ = message;
      Json part = partFromEvent("error", data);
      if (!part.contains("error")) part["error"] = message;
      turns_.back().parts.push_back(part);
      turns_.back().status = "error";
    });
  }
}

// The one way a turn finishes, whether done, stopped, failed or closed. It may run twice for a
// turn; wasLive limits the "done" status and the after-timeline to the first time.
void ChatStore::endTurn(std::function<void()> change) {
  const bool wasLive = !turns_.empty() &&
                       (turns_.back().status == "streaming" || turns_.back().status == "awaiting");
  streaming_ = false;
  pending_ = Json::array();
  canContinue_ = false;
  if (!turns_.empty() && wasLive) turns_.back().status = "done";
  // Runs after the defaults are set, so the callback can replace "done" with "error" or set an
  // error message.
  change();
  if (!turns_.empty()) turns_.back().parts = settledParts(turns_.back().parts);
  // The flags depend on the turn list and are recalculated, because a session taken over from an
  // event may carry older ones.
  if (session_.is_object()) {
    const Json flags = localSession();
    session_["can_undo"] = flags["can_undo"];
    session_["can_redo"] = flags["can_redo"];
  }
  publish();
  if (wasLive && !turns_.empty()) {
    // Stamp the after-timeline, then persist (coalesced).
    const std::string turnId = turns_.back().id;
    auto self = shared_from_this();
    asio::co_spawn(
        project::projectRuntime().editor,
        [self, turnId]() -> Task<void> {
          auto cur = self->currentTimeline();
          Json after = co_await std::move(cur);
          for (auto& t : self->turns_) {
            if (t.id == turnId && !after.is_null()) t.timelineAfter = after;
          }
          self->persistSoon();
        },
        asio::detached);
  } else {
    persistSoon();
  }
  flushJobsSoon();
}

// After a stop the flag is set and the signal aborted, so a further step needs both fresh. The
// token stays the same, and the execution's earlier changes remain current.
void ChatStore::rearm(const ExecPtr& exec) {
  exec->stopped = false;
  exec->signal = std::make_shared<AbortSignal>();
}

// One decision on a waiting call: the call leaves the approval list and the runner goes on with
// it (it resumes only once every waiting call of the batch is decided).
void ChatStore::decide(
    std::optional<std::string> callId,
    std::function<Task<void>(std::shared_ptr<agent::ClientTurnRunner>, std::string)> step) {
  if (closing_ || pending_.empty() || !runner_ || !exec_) return;
  // Without an id the first waiting call is meant; the guard above ensures there is one.
  std::string id = callId.value_or(textOf(pending_.front(), "call_id"));
  Json rest = Json::array();
  for (const auto& p : pending_) {
    if (textOf(p, "call_id") != id) rest.push_back(p);
  }
  pending_ = rest;
  // With c1 and c2 waiting, deciding c2 leaves the turn "awaiting"; deciding c1 as well empties
  // the list and sets it back to "streaming".
  if (pending_.empty() && !turns_.empty()) turns_.back().status = "streaming";
  auto exec = exec_;
  rearm(exec);
  auto runner = runner_;
  publish();
  asio::co_spawn(project::projectRuntime().editor,
                 runStep(exec, [runner, id, step] { return step(runner, id); }), asio::detached);
}

void ChatStore::approve(std::optional<std::string> callId) {
  decide(std::move(callId), [](auto runner, std::string id) { return runner->approve(id); });
}

void ChatStore::deny(std::optional<std::string> reason, std::optional<std::string> callId) {
  decide(std::move(callId),
         [reason](auto runner, std::string id) { return runner->deny(reason, id); });
}

// Ends the turn for the user at once, without waiting for the runner to notice the abort. The
// runner and execution are kept so that the next send can still collect unsent results.
void ChatStore::stop() {
  if (!runner_ || !exec_) return;
  exec_->stopped = true;
  if (exec_->signal) exec_->signal->abort("stopped");
  endTurn([this] { providerSnapshot_ = Json(); });
}

void ChatStore::continueRun() {
  // Only a paused turn goes on: with nothing paused another round would be billed for nothing,
  // and a stopped turn stays stopped.
  if (!canContinue_ || streaming_ || closing_ || !runner_ || !exec_ || exec_->stopped) return;
  canContinue_ = false;
  if (!turns_.empty()) turns_.back().status = "streaming";
  auto exec = exec_;
  rearm(exec);
  auto runner = runner_;
  asio::co_spawn(project::projectRuntime().editor,
                 runStep(exec, [runner] { return runner->continueRun(); }), asio::detached);
}

// Puts back the timeline from before the newest turn not yet undone: with A, B kept and C undone,
// it undoes B. The turn stays in the list, flagged, so redo can bring it back.
Task<bool> ChatStore::undo() {
  auto self = shared_from_this();
  if (closing_ || streaming_ || !env_.shows(projectId_)) co_return false;
  auto it = std::find_if(turns_.rbegin(), turns_.rend(), [](const Turn& t) { return !t.undone; });
  if (it == turns_.rend()) co_return false;
  // Id and checkpoint are copied because the iterator may not survive a change to the turns during
  // the wait.
  const std::string id = it->id;
  const Json checkpoint = it->checkpoint;
  auto replace = replaceCounted(checkpoint);
  // No turn is flagged unless the timeline was really replaced, so chat and timeline do not drift
  // apart.
  if (!co_await std::move(replace)) co_return false;
  for (auto& t : turns_) {
    if (t.id == id) t.undone = true;
  }
  // The snapshot was made with the undone turn in it, so the next round starts without one.
  providerSnapshot_ = Json();
  session_ = localSession();
  publishAll();
  auto save = persistSessionNow(*store(), snapshot());
  co_await std::move(save);
  co_return true;
}

Task<bool> ChatStore::redo() {
  auto self = shared_from_this();
  if (closing_ || streaming_ || !env_.shows(projectId_) || turns_.empty()) co_return false;
  if (!turns_.back().undone) co_return false;
  // Walks back to the first turn of the undone run at the end. With A kept and B, C undone, B
  // comes back first and a second redo brings back C.
  std::size_t first = turns_.size() - 1;
  while (first > 0 && turns_[first - 1].undone) --first;
  const Json after = turns_[first].timelineAfter;
  auto replace = replaceCounted(after);
  if (!co_await std::move(replace)) co_return false;
  turns_[first].undone = false;
  session_ = localSession();
  publishAll();
  auto save = persistSessionNow(*store(), snapshot());
  co_await std::move(save);
  co_return true;
}

// Goes back to before the given turn and returns its text and attachments. Of A, B, C, restoring B
// flags B and C as undone. Null when refused, when the id is unknown, or when the turn has no
// checkpoint.
Task<Json> ChatStore::restoreTo(std::string turnId) {
  auto self = shared_from_this();
  if (closing_ || streaming_ || !env_.shows(projectId_)) co_return Json();
  auto it =
      std::find_if(turns_.begin(), turns_.end(), [&](const Turn& t) { return t.id == turnId; });
  if (it == turns_.end() || it->checkpoint.is_null()) co_return Json();
  const Json checkpoint = it->checkpoint;
  auto replace = replaceCounted(checkpoint);
  if (!co_await std::move(replace)) co_return Json();
  Json prompt;
  bool from = false;
  for (auto& t : turns_) {
    if (t.id == turnId) {
      from = true;
      prompt = {{"text", t.userText}, {"attachments", t.attachments}};
    }
    if (from) t.undone = true;
  }
  providerSnapshot_ = Json();
  session_ = localSession();
  publishAll();
  auto save = persistSessionNow(*store(), snapshot());
  co_await std::move(save);
  co_return prompt;
}

// Missing or empty values keep the current setting, and a mode other than the two known ones is
// ignored, so a partial object cannot blank a control.
void ChatStore::setControls(const Json& partial) {
  if (!partial.is_object()) return;
  if (!textOf(partial, "model").empty()) model_ = textOf(partial, "model");
  if (!textOf(partial, "effort").empty()) effort_ = textOf(partial, "effort");
  const std::string mode = textOf(partial, "mode");
  if (mode == "default" || mode == "autopilot") mode_ = mode;
  publish();
}

void ChatStore::addMention(const Json& mention) {
  if (!mention.is_object()) return;
  const std::string key = mentionKey(mention);
  for (const auto& m : pendingMentions_) {
    // Already staged: the first copy stays and nothing is published.
    if (mentionKey(m) == key) return;
  }
  pendingMentions_.push_back(mention);
  publish();
}

// Keys are recomputed for each staged reference. An unknown key removes nothing, but the state is
// still published.
void ChatStore::removeMention(const std::string& key) {
  Json kept = Json::array();
  for (const auto& m : pendingMentions_) {
    if (mentionKey(m) != key) kept.push_back(m);
  }
  pendingMentions_ = kept;
  publish();
}

void ChatStore::clearMentions() {
  pendingMentions_ = Json::array();
  publish();
}

// Sends a vote or report with a diagnostic bundle. When the project is not shown, the bundle has
// neither timeline nor manifests, only the conversation. False without a client.
Task<bool> ChatStore::sendFeedback(std::string kind, std::string note, std::string requestId) {
  auto self = shared_from_this();
  if (!env_.client) co_return false;
  const ProjectStoreAccess* st = env_.shows(projectId_) ? store() : nullptr;
  auto cur = currentTimeline();
  const Json timeline = co_await std::move(cur);
  Json bundle;
  if (st) {
    const ProjectStoreAccess copy = *st;
    // The turns are turned into requests here, before the work moves to the file executor, which
    // then touches only its own copies.
    const Json requests = buildRequests(turns_);
    auto build = [copy, requests, timeline] {
      return buildFeedbackBundle(&copy, requests, timeline);
    };
    auto task = project::projectRuntime().files.run(std::move(build));
    bundle = co_await std::move(task);
  } else {
    bundle = buildFeedbackBundle(nullptr, buildRequests(turns_), timeline);
  }
  Json payload = {{"kind", kind},
                  {"transcript_id", transcriptId_ ? Json(*transcriptId_) : Json()},
                  {"project_id", projectId_},
                  // Scrubbed as the bundle beside it is: a pasted error names folders.
                  {"note", note.empty() ? Json() : Json(agent::scrubMachineText(note))},
                  {"request_id", requestId.empty() ? Json() : Json(requestId)},
                  {"bundle", bundle}};
  auto submit = env_.client->submitFeedback(payload);
  co_return co_await std::move(submit);
}

// First step of a close. closing_ refuses new work, the raised generation cancels a load in
// flight, and retiring before endTurn keeps late results of the old execution out.
void ChatStore::quiesce() {
  closing_ = true;
  ++loadGeneration_;
  retire();
  endTurn([this] { providerSnapshot_ = Json(); });
}

// Reopens the chat after a failed save. The ended turn stays ended; job completions that were held
// back while closing are asked for again.
void ChatStore::resume() {
  closing_ = false;
  publish();
  flushJobsSoon();
}

// Checks every 10 ms until no timeline replacement is running, and returns at once if there is
// none. Call quiesce first, or new undo and redo requests could keep starting.
Task<void> ChatStore::whenQuiescent() {
  auto self = shared_from_this();
  auto ex = co_await asio::this_coro::executor;
  while (operations_ > 0) {
    asio::steady_timer timer(ex, std::chrono::milliseconds(10));
    auto tick = timer.async_wait(asio::use_awaitable);
    co_await std::move(tick);
  }
}

// True also when there is nothing to save, so the close can proceed; an unloaded chat must not be
// written, as its empty turn list would replace the stored one.
Task<bool> ChatStore::saveNow() {
  auto self = shared_from_this();
  const auto* st = store();
  if (!st || !loaded_) co_return true;
  auto task = persistSessionNow(*st, snapshot());
  co_return co_await std::move(task);
}

// Final teardown, without publishing or saving. The job registration goes first so no completion
// reaches an emptied chat, and loaded_ false makes later save attempts do nothing.
void ChatStore::deactivate() {
  detachJobs();
  ++loadGeneration_;
  retire();
  runner_.reset();
  streaming_ = false;
  pending_ = Json::array();
  turns_.clear();
  loaded_ = false;
}

}  // namespace rk::chat

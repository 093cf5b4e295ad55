/*
 * Decides the fake cloud's answer to each request, without touching a socket. handle() takes the
 * lock, then serves the control paths, or else records the request, tries the queued faults and
 * falls through to route(). Control scripts change the same members that route() and nextRound()
 * read, so one request can set up the answers to later ones. Delays and stream events are only
 * described in the Reply; the caller does the waiting and writing.
 */
#include "fake_service.h"

#include <sstream>

namespace rk::fake {

// A const at namespace scope is local to its source file by default; extern makes this name refer
// to a definition elsewhere.
extern const char* const kSnapshotText;

namespace {

Json jsonReply(int status, const Json& body, Reply* out) {
  out->status = status;
  out->headers.emplace_back("Content-Type", "application/json");
  out->body = body.dump();
  return body;
}

Reply json(int status, const Json& body) {
  Reply r;
  jsonReply(status, body, &r);
  return r;
}

// dump() escapes line breaks inside strings, so the data stays on one line and the blank line ends
// the event.
std::string sseEvent(const std::string& event, const Json& data) {
  return "event: " + event + "\ndata: " + data.dump() + "\n\n";
}

// The word-by-word deltas of a final text.
Json textDeltas(const std::string& text) {
  // Each space stays with the word before it, so joining the deltas gives back the exact text:
  // "echo: hi" becomes "echo: " and "hi". An empty text gives an empty array.
  Json deltas = Json::array();
  std::string word;
  for (char c : text) {
    word += c;
    if (c == ' ') {
      deltas.push_back({{"kind", "text"}, {"text", word}});
      word.clear();
    }
  }
  if (!word.empty()) deltas.push_back({{"kind", "text"}, {"text", word}});
  return deltas;
}

// Shared by the constructor and the "reset" knob, so both start from the same catalog,
// instructions and usage.
void resetState(Json& catalog, std::string& instructions, Json& usage) {
  catalog = defaultCatalog();
  instructions =
      "You edit the open ReelKite project through its tools. Read the timeline before changing "
      "it, and say what you changed.";
  usage = {{"metered", true}, {"used", 10}, {"limit", 100}, {"remaining", 90}};
}

}  // namespace

// Copies just four members of each tool, which drops the rest. Name and parameters have no
// fallback, so each tool in the snapshot must have them.
Json defaultCatalog() {
  Json doc = Json::parse(kSnapshotText);
  Json tools = Json::array();
  for (const auto& t : doc["tools"]) {
    tools.push_back({{"name", t["name"]},
                     {"expensive", t.value("expensive", false)},
                     {"description", t.value("description", "")},
                     {"parameters", t["parameters"]}});
  }
  return {{"version", doc["version"]}, {"count", tools.size()}, {"tools", tools}};
}

// The one built-in account starts without a token: signedIn() is false until a login or a control
// script adds one.
FakeService::FakeService() {
  resetState(catalog_, instructions_, usage_);
  users_["editor"] = "secret";
}

// Reads tokens_ without locking, as handle() already holds mu_; the mutex is not recursive, so the
// private methods must not lock it again. "Bearer token-editor" looks up "token-editor"; the
// prefix is case-sensitive.
bool FakeService::signedIn(const Request& request) const {
  const std::string prefix = "Bearer ";
  if (request.authorization.rfind(prefix, 0) != 0) return false;
  return tokens_.count(request.authorization.substr(prefix.size())) > 0;
}

Reply FakeService::handle(const Request& request) {
  std::lock_guard lock(mu_);
  // With exceptions off, a malformed body becomes a discarded value instead of throwing; an empty
  // one becomes null.
  Json body = request.body.empty() ? Json() : Json::parse(request.body, nullptr, false);
  // Control traffic is answered before the logging and the faults, so it neither shows up in the
  // log nor uses up a canned answer.
  if (request.path == "/__control" && request.method == "POST") return control(body);
  if (request.path == "/__control/log") return json(200, {{"requests", log_}});

  Json headers = Json::array();
  for (const auto& [name, value] : request.headers) headers.push_back(Json::array({name, value}));
  // Logged before faults and the sign-in check, so requests answered with a canned error or a 401
  // are recorded too.
  log_.push_back({{"method", request.method},
                  {"path", request.path},
                  {"authorization", request.authorization},
                  {"body", body.is_discarded() ? Json(request.body) : body},
                  {"target", request.target},
                  {"headers", headers},
                  {"raw_body", request.body}});

  // The first fault in queue order whose route matches wins; those for other routes stay queued.
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    Json& fault = *it;
    const std::string target = fault.value("route", "*");
    if (target != "*" && target != request.path) continue;
    Reply r;
    r.status = fault.value("status", 500);
    if (fault.contains("headers")) {
      for (const auto& [name, value] : fault["headers"].items()) {
        r.headers.emplace_back(name, value.is_string() ? value.get<std::string>() : value.dump());
      }
    }
    if (fault.contains("body")) {
      const Json& b = fault["body"];
      if (b.is_string()) {
        r.headers.emplace_back("Content-Type", "text/plain");
        r.body = b.get<std::string>();
      } else {
        r.headers.emplace_back("Content-Type", "application/json");
        r.body = b.dump();
      }
    }
    // With "times": 2 the first match stores 1 and the second reaches 0 and removes the fault. The
    // erase invalidates `it` and `fault`, so the return must follow without using them.
    int times = fault.value("times", 1) - 1;
    if (times <= 0) {
      faults_.erase(it);
    } else {
      fault["times"] = times;
    }
    return r;
  }
  return route(request, body.is_discarded() ? Json() : body);
}

// Reset runs first, so one script can clear the old state and set the new. It leaves users_ and
// tokens_ as they are. Faults, rounds and tokens add to what is there; the other knobs replace it.
Reply FakeService::control(const Json& script) {
  if (!script.is_object()) return json(400, {{"detail", "The control script must be an object."}});
  if (script.value("reset", false)) {
    log_ = Json::array();
    faults_.clear();
    rounds_.clear();
    catalogFailures_ = 0;
    streamMissing_ = false;
    streamDelayMs_ = 0;
    aiMedia_ = Json::array();
    aiDelayMs_ = 0;
    streamNoResult_ = false;
    requireAuth_ = false;
    roundCount_ = 0;
    resetState(catalog_, instructions_, usage_);
  }
  if (script.contains("faults")) {
    for (const auto& f : script["faults"]) faults_.push_back(f);
  }
  if (script.contains("rounds")) {
    for (const auto& r : script["rounds"]) rounds_.push_back(r);
  }
  if (script.contains("catalog")) catalog_ = script["catalog"];
  // Comes after the catalog is replaced, so a script giving both gets its version in the new
  // catalog.
  if (script.contains("version")) catalog_["version"] = script["version"];
  // The current value is the default here and below, so a knob the script omits keeps its setting.
  catalogFailures_ = script.value("catalog_failures", catalogFailures_);
  streamMissing_ = script.value("stream_missing", streamMissing_);
  streamDelayMs_ = script.value("stream_delay_ms", streamDelayMs_);
  if (script.contains("ai_media")) aiMedia_ = script["ai_media"];
  aiDelayMs_ = script.value("ai_delay_ms", aiDelayMs_);
  streamNoResult_ = script.value("stream_no_result", streamNoResult_);
  requireAuth_ = script.value("require_auth", requireAuth_);
  if (script.contains("instructions")) instructions_ = script["instructions"].get<std::string>();
  if (script.contains("usage")) usage_ = script["usage"];
  if (script.contains("tokens")) {
    for (const auto& t : script["tokens"]) tokens_.insert(t.get<std::string>());
  }
  return json(200, {{"ok", true}});
}

// The next scripted round, or an echo of the user's text.
Json FakeService::nextRound(const Json& body, Json* deltas) {
  // Counts scripted rounds as well, so an echo after one scripted round reports round 2. With no
  // script left, `round` stays null, contains() is false and the echo is built. A scripted round
  // may give only deltas, which then go with the echo result, or only a result, whose final_text
  // is split into deltas.
  ++roundCount_;
  Json round;
  if (!rounds_.empty()) {
    round = rounds_.front();
    rounds_.pop_front();
  }
  Json result;
  if (round.contains("result")) {
    result = round["result"];
  } else {
    std::string said;
    if (body.is_object() && body.contains("round_input") && body["round_input"].is_object()) {
      said = body["round_input"].value("user_text", "");
    }
    result = {{"kind", "text"},
              {"final_text", "echo: " + said},
              {"pending_calls", Json::array()},
              {"usage",
               {{"input_tokens", 12},
                {"output_tokens", 3},
                {"reasoning_tokens", 0},
                {"cost_usd", 0.001}}},
              {"provider_snapshot", {{"round", roundCount_}}}};
  }
  *deltas = round.contains("deltas") ? round["deltas"] : textDeltas(result.value("final_text", ""));
  return result;
}

Reply FakeService::route(const Request& request, const Json& body) {
  const std::string& p = request.path;
  // These paths must work without a token, or no client could log in to get one.
  const bool open = p == "/health" || p.rfind("/auth/", 0) == 0;
  if (requireAuth_ && !open && !signedIn(request)) return json(401, {{"detail", "Not signed in."}});

  if (p == "/health" || p == "/stop") return json(200, {{"ok", true}});
  if (p == "/contract/tools" && request.method == "GET") {
    // With a count of 2, two requests get 503 and the third gets the catalog.
    if (catalogFailures_ > 0) {
      --catalogFailures_;
      return json(503, {{"detail", "The catalog is warming up."}});
    }
    return json(200, catalog_);
  }
  if (p == "/contract/instructions") return json(200, {{"instructions", instructions_}});
  if (p == "/inference" && request.method == "POST") {
    Json deltas;
    // The deltas are dropped, but the round is taken from the same queue that the stream uses.
    return json(200, nextRound(body, &deltas));
  }
  if (p == "/inference/stream" && request.method == "POST") {
    // Checked before nextRound(), so the 404 does not use up a scripted round and a following
    // /inference call still gets it.
    if (streamMissing_) return json(404, {{"detail", "Not Found"}});
    Json deltas;
    Json result = nextRound(body, &deltas);
    Reply r;
    r.stream = true;
    r.delayMs = streamDelayMs_;
    // A line starting with a colon is a comment that event-stream clients ignore. It counts as an
    // event for the delay: at 200 ms, this, two deltas and a result take about 800 ms.
    r.events.push_back(": stream open\n\n");
    for (const auto& d : deltas) r.events.push_back(sseEvent("delta", d));
    if (!streamNoResult_) r.events.push_back(sseEvent("result", result));
    return r;
  }
  if (p.rfind("/ai/", 0) == 0 && request.method == "POST") {
    // Skips the four characters of "/ai/". Any name is accepted, and the arguments are echoed
    // back.
    const std::string name = p.substr(4);
    Json args = body.is_object() && body.contains("args") ? body["args"] : Json::object();
    Reply r = json(200, {{"result", {{"ok", true}, {"name", name}, {"args", args}}},
                         {"media", aiMedia_},
                         {"metrics", {{"cost_usd", 0.02}}}});
    r.delayMs = aiDelayMs_;
    return r;
  }
  if (p == "/auth/verify") {
    // Checks the token even when require_auth is off.
    return signedIn(request) ? json(200, {{"ok", true}})
                             : json(401, {{"detail", "Not signed in."}});
  }
  if (p == "/auth/login" && request.method == "POST") {
    const std::string user = body.is_object() ? body.value("username", "") : "";
    const std::string pass = body.is_object() ? body.value("password", "") : "";
    auto it = users_.find(user);
    if (it == users_.end() || it->second != pass) {
      return json(401, {{"detail", "Wrong username or password."}});
    }
    // The token depends only on the user name, so logging in again gives the same one.
    const std::string token = "token-" + user;
    tokens_.insert(token);
    return json(200, {{"token", token}});
  }
  if (p == "/auth/signup" && request.method == "POST") {
    const std::string user = body.is_object() ? body.value("username", "") : "";
    // A body that is not an object leaves the name empty and stops here, so the value() call below
    // runs only on an object.
    if (user.empty() || users_.count(user))
      return json(409, {{"detail", "That username is taken."}});
    users_[user] = body.value("password", "");
    return json(200, {{"detail", "Account created."}});
  }
  if (p == "/usage") return json(200, usage_);
  if (p == "/telemetry/feedback" && request.method == "POST") return json(200, {{"ok", true}});
  // Known paths with the wrong method end up here too, such as GET /inference.
  return json(404, {{"detail", "Not Found"}});
}

}  // namespace rk::fake

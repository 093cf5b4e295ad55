#include "chat/transcript.h"

#include <map>
#include <set>

#include "agent/path_scrub.h"
#include "project/types.h"

namespace rk::chat {

bool isPartialPart(const Json& part) {
  if (!part.is_object()) return false;
  auto it = part.find("partial");
  return it != part.end() && it->is_boolean() && it->get<bool>();
}

Json settledParts(const Json& parts) {
  Json out = Json::array();
  if (!parts.is_array()) return out;
  for (const auto& p : parts) {
    if (isPartialPart(p)) continue;
    out.push_back(p);
  }
  return out;
}

Json partFromEvent(const std::string& kind, const Json& data) {
  Json part = {{"kind", kind}};
  if (!data.is_object()) return part;
  bool collided = false;
  for (auto it = data.begin(); it != data.end(); ++it) {
    if (it.key() == "kind") {
      collided = true;
      continue;
    }
    part[it.key()] = *it;
  }
  if (collided && kind == "tool_result") part["result"] = data;
  return part;
}

namespace {

bool knownPartKind(const std::string& kind) {
  static const std::set<std::string> kinds = {"text",        "reasoning", "tool_call",
                                              "tool_result", "error",     "final"};
  return kinds.count(kind) > 0;
}

// A stored response as parts. Only objects with a text `kind` are parts: a hand-edited or foreign
// file may hold nulls, numbers or lists, which nothing downstream can show or send. Live streamed
// text is never kept.
// Transcripts written before results were kept apart from the part's type hold tool results whose
// `kind` is the result's own ("crossfade", "audio"): read back as they are, every such call would
// look unanswered and be replayed to the model as never run.
// Every tool result goes back to the model with each later round, so one stored before its paths
// were scrubbed (or by a scrub that let some through) is scrubbed as it is read.
Json repairedParts(const Json& parts) {
  if (!parts.is_array()) return Json::array();
  // What the model wrote into each call: its echoes in the result stay as they were shaped.
  std::map<std::string, Json> arguments;
  for (const auto& p : parts) {
    if (p.is_object() && textOf(p, "kind") == "tool_call")
      arguments[textOf(p, "call_id")] = memberOf(p, "args");
  }
  auto shaped = [&arguments](const Json& result, const std::string& callId) {
    auto it = arguments.find(callId);
    return agent::scrubAbsolutePaths(result, agent::thisMachinesPrivateStrings(),
                                     it == arguments.end() ? Json() : it->second);
  };
  Json out = Json::array();
  for (const auto& p : parts) {
    if (!p.is_object() || textOf(p, "kind").empty() || isPartialPart(p)) continue;
    if (!knownPartKind(textOf(p, "kind")) && !textOf(p, "call_id").empty() &&
        (p.contains("ok") || p.contains("error"))) {
      Json result = p;
      result.erase("call_id");
      result.erase("name");
      Json fixed = partFromEvent("tool_result", shaped(result, textOf(p, "call_id")));
      fixed["call_id"] = p["call_id"];
      if (p.contains("name")) fixed["name"] = p["name"];
      out.push_back(std::move(fixed));
      continue;
    }
    out.push_back(textOf(p, "kind") == "tool_result" ? shaped(p, textOf(p, "call_id")) : p);
  }
  return out;
}

// A member of the wrong type reads as the member's default.
bool flagOf(const Json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_boolean() && it->get<bool>();
}

// A checkpoint is a whole timeline document; anything else would replace the project's timeline
// with an empty one on undo.
Json timelineOf(const Json& checkpoint, const char* key) {
  auto it = checkpoint.find(key);
  return it != checkpoint.end() && it->is_object() ? *it : Json();
}

}  // namespace

std::vector<Turn> mapRequests(const Json& requests) {
  std::vector<Turn> turns;
  if (!requests.is_array()) return turns;
  for (const auto& r : requests) {
    if (!r.is_object()) continue;
    Turn t;
    t.id = textOf(r, "id");
    // Undo, redo and restore find a turn by its id: a turn stored without one gets its own.
    if (t.id.empty()) t.id = project::newSessionId();
    const Json& message = memberOf(r, "message");
    t.userText = textOf(message, "text");
    if (const Json& atts = memberOf(message, "attachments"); atts.is_array()) {
      for (const auto& a : atts) {
        if (!a.is_object()) continue;
        std::string caption = textOf(a, "caption");
        if (caption.empty()) caption = textOf(a, "name");
        t.attachments.push_back(
            {{"path", textOf(a, "path")},
             {"kind", a.contains("kind") && a["kind"].is_string() ? a["kind"] : Json()},
             {"caption", caption.empty() ? Json() : Json(caption)}});
      }
    }
    t.parts = repairedParts(memberOf(r, "response"));
    t.status = "done";
    const Json& cp = memberOf(r, "checkpoint");
    if (cp.is_object()) {
      t.checkpoint = timelineOf(cp, "timeline");
      t.timelineAfter = timelineOf(cp, "timeline_after");
    }
    t.undone = flagOf(r, "undone");
    turns.push_back(std::move(t));
  }
  return turns;
}

Json buildRequests(const std::vector<Turn>& turns) {
  Json out = Json::array();
  for (const auto& t : turns) {
    Json atts = Json::array();
    for (const auto& a : t.attachments) {
      Json item = {{"path", textOf(a, "path")}};
      if (a.contains("kind") && !a["kind"].is_null()) item["kind"] = a["kind"];
      if (a.contains("caption") && !a["caption"].is_null()) item["caption"] = a["caption"];
      atts.push_back(item);
    }
    Json cp = Json::object();
    if (!t.checkpoint.is_null()) cp["timeline"] = t.checkpoint;
    if (!t.timelineAfter.is_null()) cp["timeline_after"] = t.timelineAfter;
    out.push_back({{"id", t.id},
                   {"message", {{"text", t.userText}, {"attachments", atts}}},
                   {"response", settledParts(t.parts)},
                   {"checkpoint", cp},
                   {"undone", t.undone}});
  }
  return out;
}

Json unansweredCalls(const std::vector<Turn>& turns) {
  Json out = Json::array();
  if (turns.empty()) return out;
  const Turn& last = turns.back();
  std::set<std::string> answered;
  for (const auto& p : last.parts) {
    if (textOf(p, "kind") == "tool_result") answered.insert(textOf(p, "call_id"));
  }
  for (const auto& p : last.parts) {
    if (textOf(p, "kind") != "tool_call") continue;
    const std::string id = textOf(p, "call_id");
    if (id.empty() || answered.count(id)) continue;
    out.push_back({{"call_id", id},
                   {"name", textOf(p, "name")},
                   {"result", {{"ok", false}, {"error", APP_CLOSED_TEXT}}}});
  }
  return out;
}

Json transcriptForRound(const Json& baseRequests, const Json& roundInput,
                        const std::vector<Turn>& turns) {
  if (roundInput.is_object() && roundInput.contains("user_text")) {
    return {{"requests", baseRequests.is_array() ? baseRequests : Json::array()}};
  }
  Json requests = buildRequests(turns);
  std::set<std::string> answered;
  if (roundInput.is_object() && roundInput.contains("tool_results")) {
    for (const auto& r : roundInput["tool_results"]) answered.insert(textOf(r, "call_id"));
  }
  if (!requests.empty() && !answered.empty()) {
    Json& last = requests.back();
    Json kept = Json::array();
    for (const auto& p : last["response"]) {
      if (textOf(p, "kind") == "tool_result" && answered.count(textOf(p, "call_id"))) continue;
      kept.push_back(p);
    }
    last["response"] = kept;
  }
  return {{"requests", requests}};
}

}  // namespace rk::chat

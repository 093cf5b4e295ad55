#include "api/records.h"

namespace rk::api {

namespace {
std::string text(const Json& obj, const char* key) {
  if (obj.is_object() && obj.contains(key) && obj[key].is_string())
    return obj[key].get<std::string>();
  return {};
}
double number(const Json& obj, const char* key) {
  if (obj.is_object() && obj.contains(key) && obj[key].is_number()) return obj[key].get<double>();
  return 0;
}
}  // namespace

RoundResultDTO roundResultFromJson(const Json& json) {
  RoundResultDTO out;
  out.raw = json;
  out.kind = text(json, "kind");
  out.final_text = text(json, "final_text");
  out.error = text(json, "error");
  if (!json.is_object()) return out;
  if (json.contains("usage") && json["usage"].is_object()) {
    const Json& u = json["usage"];
    out.usage = {number(u, "input_tokens"), number(u, "output_tokens"),
                 number(u, "reasoning_tokens"), number(u, "cost_usd")};
  }
  if (json.contains("provider_snapshot") && json["provider_snapshot"].is_object()) {
    out.provider_snapshot = json["provider_snapshot"];
  }
  if (json.contains("pending_calls") && json["pending_calls"].is_array()) {
    for (const auto& c : json["pending_calls"]) {
      PendingCall call;
      call.call_id = text(c, "call_id");
      call.name = text(c, "name");
      if (c.is_object() && c.contains("arguments") && c["arguments"].is_object()) {
        call.arguments = c["arguments"];
      }
      call.rationale = text(c, "rationale");
      if (c.is_object() && c.contains("reasoning_summary") && c["reasoning_summary"].is_array()) {
        for (const auto& s : c["reasoning_summary"]) {
          if (s.is_string()) call.reasoning_summary.push_back(s.get<std::string>());
        }
      }
      out.pending_calls.push_back(std::move(call));
    }
  }
  return out;
}

RoundDelta roundDeltaFromJson(const Json& json) {
  return {text(json, "kind"), text(json, "text")};
}

}  // namespace rk::api

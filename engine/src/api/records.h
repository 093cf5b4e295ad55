// The records of one model round as the service sends them.
#pragma once
#include <string>
#include <vector>

#include "lib/json.h"

namespace rk::api {

struct Usage {
  double input_tokens = 0;
  double output_tokens = 0;
  double reasoning_tokens = 0;
  double cost_usd = 0;
};

struct PendingCall {
  std::string call_id;
  std::string name;
  Json arguments = Json::object();
  std::string rationale;
  std::vector<std::string> reasoning_summary;
};

struct RoundResultDTO {
  std::string kind;  // "text", "tool_calls" or "error"
  std::string final_text;
  std::vector<PendingCall> pending_calls;
  Usage usage;
  std::string error;
  Json provider_snapshot;  // opaque; handed back unchanged on the next round (null when absent)
  Json raw;                // the record as received
};

struct RoundDelta {
  std::string kind;  // "text", "reasoning" or "reset"
  std::string text;
};

// Lenient readers: a missing or mistyped field reads as its empty value.
RoundResultDTO roundResultFromJson(const Json& json);
RoundDelta roundDeltaFromJson(const Json& json);

}  // namespace rk::api

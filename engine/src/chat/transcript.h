// The assistant's conversation in memory (one Turn per user message) and its two-way mapping to
// the stored transcript requests, with the two repairs that keep the model provider's view of the
// conversation consistent: answers owed for calls a crash left open, and a follow-up round's
// history without the results that round already carries.
#pragma once
#include <string>
#include <vector>

#include "lib/json.h"

namespace rk::chat {

inline constexpr const char* APP_CLOSED_TEXT =
    "not run \u2014 the app closed before this tool call finished";

struct Turn {
  std::string id;
  std::string userText;
  Json attachments = Json::array();  // {path, kind, caption}
  Json mentions = Json::array();     // not stored
  Json parts = Json::array();        // {kind, ...}; `partial` ones are live text, never stored
  std::string status = "done";       // streaming, awaiting, done, error
  bool system = false;               // written by the app; not stored
  Json checkpoint;                   // the timeline just before the turn, or null
  Json timelineAfter;                // the timeline when the turn ended, or null
  bool undone = false;
};

std::vector<Turn> mapRequests(const Json& requests);
Json buildRequests(const std::vector<Turn>& turns);
// For the last turn only: a "not run" answer per call without a result.
Json unansweredCalls(const std::vector<Turn>& turns);
// {requests}: the base history for a round carrying the user's text; otherwise the live history
// with this round's answered results taken out of its last request.
Json transcriptForRound(const Json& baseRequests, const Json& roundInput,
                        const std::vector<Turn>& turns);
// A part of live streamed text (`partial` true) that a whole part will replace.
bool isPartialPart(const Json& part);
// Drops the partial parts of a part list.
Json settledParts(const Json& parts);
// The part an event adds: {kind: the event, ...the payload's members}. The part's own type and
// identity (kind, call_id, name) are never taken from the payload: a tool result that carries its
// own `kind` ("crossfade", "video") keeps it, with the whole result, under `result`.
Json partFromEvent(const std::string& kind, const Json& data);

}  // namespace rk::chat

// The one road from a tool to a timeline change: the edit engine's applyOp with the run's store,
// origin and signal. Every timeline tool commits through it, so a change from a superseded or
// stopped chat run is refused by the project's mutation gate, and a project closed meanwhile
// answers "<label>: not written — the project was closed".
#pragma once
#include <string>

#include "edit_session/transition.h"
#include "tools/host/context.h"

namespace rk::tools {

// The receipt {ok true, op, facts..., delta..., clamped?}, or {ok false, error,
// validation_errors?}. Never throws for a refusal of the gate.
Task<Json> ctxApplyOp(const ClientToolContext& ctx, std::string label, edit::Mutate mutate);

}  // namespace rk::tools

// The deliverable door: the `export` tool (what the assistant, agents and the menu's Export all
// run, so a typed path and a picked path obey one rule) and `manage_exports` (list and cancel the
// queued encodes), plus the engine commands the export dialog uses:
//
//   export_start {projectId, resolution?, quality?, fps?, outputPath?} -> the export tool's result;
//       the dialog's job goes "preparing" at once and follows that encode
//   export_cancel {jobId?}   -> {cancelled}  (the dialog's own job when no id is given)
//   export_reset {}          -> {ok}         (back to idle once a job has ended)
//
// Events: `export_job` (the dialog's job: phase, fraction, etaSec, speed, frame, savedTo, error,
// startedAt, jobId; also sent on attach) and `export_settled` {projectId, job_id, status
// "done"|"failed"|"cancelled", filename, saved_to, error} for every export that settles.
#pragma once

#include "app/engine.h"
#include "tools/host/registry.h"

namespace rk::exporting {

void registerExportTools(tools::ClientToolRegistry& registry);
void registerExportCommands(Engine& engine);

}  // namespace rk::exporting

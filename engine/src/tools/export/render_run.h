// One render from a timeline to a file: the checks that can refuse it (prepareRender), the render
// copy whose media references are absolute paths (resolveClipSources), and the run itself
// (runRenderPlan), shared by the export and by the renders the looking tools make, so a captioned
// timeline renders the same way in both. Only a user's export carries branding.
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/abort_signal.h"
#include "lib/json.h"
#include "lib/runtime.h"
#include "render/export_command.h"
#include "store/store.h"
#include "system/command.h"
#include "timeline/model.h"
#include "tools/export/progress.h"

namespace rk::exporting {

// The packaged `resources/brand` and `resources/fonts` beside the executable, each looked up once
// and remembered; null when the folder is not there (exports go unbranded, captions use the
// encoder's fallback font).
std::optional<std::string> bundledBrandDir();
std::optional<std::string> bundledFontDir();
// Points both lookups at <root>/brand and <root>/fonts (tests, or a relocated install).
void setBundledResourceRoot(std::optional<std::string> root);

struct RenderEnv {
  ProjectStoreAccess store;
  std::shared_ptr<CommandRunner> runner;
  WorkerPool* workers = nullptr;  // null: blocking work runs on the file worker
  AbortSignalPtr signal;
  // Progress blocks of this render, on the thread that runs ffmpeg. Only an export's own encode
  // sets it: an analysis render never feeds the export's progress.
  std::function<void(const RenderProgress&)> onProgress;
};

struct PreparedRender {
  bool ok = false;
  Json refusal;  // {ok false, error, preflight_errors? | unresolved_media?}
  render::RenderPlan plan;
};

// Loads, validates and checks the timeline, resolves the render copy, looks up the branding when
// `deliverable`, and builds the ffmpeg command against outputPath.
Task<PreparedRender> prepareRender(RenderEnv env, std::string outputPath,
                                   render::ExportOptions options, bool deliverable);

// Every clip's media_ref replaced by its absolute path; an audible audio clip whose file has no
// audio stream is taken out of the copy; a grade's LUT kept only when it resolves inside the
// project. Answers the warnings. Blocking probes run on the worker pool.
Task<std::vector<std::string>> resolveClipSources(const RenderEnv& env, timeline::Timeline& copy);

// The plan of the render copy: each video and sound clip's source probed (on the worker pool, all
// of them at once) for how it is coded and timed, so the export recodes every video in the
// composite's matrix and reads each on its own clock, and the key frames read of sources whose
// container has no index of them, where the plan starts reading them; a plan that needed key
// frames not read before is built again once they are. Sources whose probe fails are left to the
// export's defaults.
Task<render::RenderPlan> buildPlan(const RenderEnv& env, const timeline::Timeline& copy,
                                   std::string outputPath, render::ExportOptions options);

// buildPlan's two halves, for a caller that builds several plans of one copy: the options with
// what the sources' probes say (probed once), and the plan from them, built again once the key
// frames it asked for are read.
Task<render::ExportOptions> withSourceFacts(const RenderEnv& env, const timeline::Timeline& copy,
                                            render::ExportOptions options);
Task<render::RenderPlan> planReadingKeyFrames(const RenderEnv& env, const timeline::Timeline& copy,
                                              std::string outputPath,
                                              render::ExportOptions options);

// Runs the plan: undecodable stills refused up front, the graph and caption files (and the named
// fonts) written into a scratch folder of their own under internals/cache/renderer/, ffmpeg run
// there with the env's signal, the scratch folder removed afterwards whatever happened.
Task<CommandResult> runRenderPlan(RenderEnv env, render::RenderPlan plan);

// The scratch folder name of one render: "renderer/caps-<time base 36>-<6 random base 36>", so two
// renders of one project at the same time never share a folder.
std::string scratchName();

}  // namespace rk::exporting

/*
 * Runs the bundle packer on the call's project store and turns its report into the JSON answer, or
 * a thrown exception into a refusal.
 */
#include "tools/project_tools/pack_tools.h"

#include "bundle/bundle.h"

namespace rk::tools {

Task<Json> packProjectTool(Json args, ToolContextPtr ctx) {
  if (!ctx) co_return notReadyResult();
  std::string error;
  try {
    auto task = bundle::packProjectToDownloads(ctx->store);
    bundle::PackResult packed = co_await std::move(task);
    co_return Json{{"ok", true},
                   {"path", packed.path},
                   {"clips", packed.report.clips},
                   {"collected", packed.report.collected},
                   {"missing", packed.report.missing},
                   {"bytes", packed.report.bytes}};
  } catch (const std::exception& e) {
    // The text is kept here and turned into a refusal below, so a failed pack answers the model
    // instead of throwing.
    error = e.what();
  }
  co_return refusal(error);
}

void registerPackTools(ClientToolRegistry& registry) {
  registry.add("pack_project", packProjectTool);
}

}  // namespace rk::tools

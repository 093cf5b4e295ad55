#include "tools/import/import_tools.h"

#include "tools/import/import_media.h"

namespace rk::tools {

namespace {

Task<Json> importMedia(Json args, ToolContextPtr ctx) {
  if (!ctx) co_return notReadyResult();
  // ctx stays alive (this frame holds it) while the runner it lends is in use.
  import::MediaToolContext media{ctx->store, ctx->runner.get(), ctx->signal, ctx->origin};
  auto task = import::importMediaTool(std::move(media), std::move(args));
  co_return co_await std::move(task);
}

}  // namespace

void registerImportTools(ClientToolRegistry& registry) {
  registry.add("import_media", importMedia);
}

}  // namespace rk::tools

/*
 * Registers the library_op handler, which answers not-ready when there is no context and otherwise
 * passes the context's store, runner, signal and origin to library::libraryOpTool with the
 * arguments.
 */
#include "tools/library/library_tools.h"

#include "tools/library/library_op.h"

namespace rk::tools {

namespace {

Task<Json> libraryOp(Json args, ToolContextPtr ctx) {
  if (!ctx) co_return notReadyResult();
  import::MediaToolContext media{ctx->store, ctx->runner.get(), ctx->signal, ctx->origin};
  auto task = library::libraryOpTool(std::move(media), std::move(args));
  co_return co_await std::move(task);
}

}  // namespace

void registerLibraryTools(ClientToolRegistry& registry) {
  registry.add("library_op", libraryOp);
}

}  // namespace rk::tools

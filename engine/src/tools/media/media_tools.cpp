#include "tools/media/media_tools.h"

#include "media/probe.h"

namespace rk::tools {

namespace {

// probe_media {media_ref}: the reference is an agent's (a library id, file name, alias or a
// project-relative path); an absolute path or a ".." escape resolves to nothing.
Task<Json> probeMedia(Json args, ToolContextPtr ctx) {
  if (!ctx || !ctx->runner) co_return notReadyResult();
  const std::string ref = trim(textOf(args, "media_ref"));
  auto resolve = onWorker([store = ctx->store, ref] { return store.resolveMediaRef(ref); });
  const auto path = co_await std::move(resolve);
  if (!path) {
    co_return refusal("media not found: " + ref +
                      ". Pass a library asset id or filename (not a system path).");
  }
  auto probe = onWorker([runner = ctx->runner, keep = ctx->signal, path = *path] {
    return media::probePath(*runner, path);
  });
  co_return co_await std::move(probe);
}

}  // namespace

void registerMediaTools(ClientToolRegistry& registry) {
  registry.add("probe_media", probeMedia);
}

}  // namespace rk::tools

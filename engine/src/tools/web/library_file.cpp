/*
 * Turns a file on disk into a library entry in two awaited steps: a worker reads or stages the
 * content, then the import code registers it with its provenance.
 */
#include "tools/web/library_file.h"

#include "store/paths.h"

namespace rk::tools {

// ctx is a reference used again after the first await, so the caller must keep it alive until the
// task finishes.
Task<import::LibEntry> registerProducedFile(const ClientToolContext& ctx, std::string path,
                                            std::string filename, media::MediaKind kind,
                                            Json provenance, bool keepSource) {
  import::RegisterOptions options;
  options.provenance = std::move(provenance);
  options.mutation.origin = ctx.origin;
  options.mutation.signal = ctx.signal;
  auto stage =
      onWorker([store = ctx.store, path, keepSource]() -> std::variant<Bytes, import::StagedFile> {
        if (!store.canStreamImport()) return store.readBytes(path);
        std::string staged = path;
        if (keepSource) {
          // Staging takes over the path it is given, so a sibling copy is staged instead:
          // "research/a.png" goes in as "research/.stage-a.png".
          staged = parentPath(path) + "/.stage-" + baseName(path);
          store.copyFile(path, staged);
        }
        return import::stageByPath(store, staged, true);
      });
  auto content = co_await std::move(stage);
  auto reg = import::registerLibraryClip(ctx.store, std::move(content), std::move(filename), kind,
                                         std::move(options));
  co_return co_await std::move(reg);
}

}  // namespace rk::tools

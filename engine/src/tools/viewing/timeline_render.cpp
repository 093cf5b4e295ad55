/*
 * Runs the export's own steps to make a video that is looked at rather than delivered. A caller
 * builds the environment with renderEnvOf, passes its timeline through renderCopy, may list the
 * inputs with filesRead for a cache key, and hands the same copy to renderTimelineTo. Keeping to
 * one copy matters, since the key and the render must speak of the same files.
 */
#include "tools/viewing/timeline_render.h"

#include <algorithm>
#include <filesystem>

#include "lib/atomic_write.h"
#include "store/paths.h"
#include "tools/host/ffmpeg_output.h"

namespace rk::viewing {

namespace fs = std::filesystem;

exporting::RenderEnv renderEnvOf(const tools::ClientToolContext& ctx) {
  return exporting::RenderEnv{
      ctx.store, ctx.runner, ctx.services ? ctx.services->workers : nullptr, ctx.signal, {}};
}

Task<timeline::Timeline> renderCopy(exporting::RenderEnv env, timeline::Timeline timeline) {
  // The warnings name what the export would tell the user; a look at the picture has no use for
  // them.
  auto resolve = exporting::resolveClipSources(env, timeline);
  // The sources are resolved in this coroutine's own parameter, so the caller's timeline stays as
  // it was.
  co_await std::move(resolve);
  co_return timeline;
}

std::vector<std::string> filesRead(const timeline::Timeline& copy) {
  std::vector<std::string> files;
  for (const auto& track : copy.tracks) {
    for (const auto& clip : track.clips) {
      if (clip.media_ref && !clip.media_ref->empty()) files.push_back(*clip.media_ref);
      if (clip.color && clip.color->isObject()) {
        const timeline::JsonValue lut = clip.color->get("lut");
        if (const std::string* path = lut.string(); path && !path->empty()) files.push_back(*path);
      }
    }
  }
  // unique drops only neighbouring duplicates, so the sort has to come first.
  std::sort(files.begin(), files.end());
  files.erase(std::unique(files.begin(), files.end()), files.end());
  return files;
}

Task<CommandResult> renderTimelineTo(exporting::RenderEnv env, timeline::Timeline copy,
                                     std::string dest, render::ExportOptions options) {
  const std::string tmp = textTempPath(dest, randomTempSuffix());
  options.branding.reset();
  CommandResult run;
  try {
    auto makeFolder =
        tools::onWorker([store = env.store, dest] { store.prepareFolder(parentPath(dest)); });
    co_await std::move(makeFolder);
    auto building = exporting::buildPlan(env, copy, tmp, options);
    auto render = exporting::runRenderPlan(env, co_await std::move(building));
    run = co_await std::move(render);
  } catch (const std::exception& e) {
    // An exception from the folder, the plan or the run becomes code -1, so settleOutput below is
    // still reached with the temporary's path and the caller has one code to test.
    run = CommandResult{-1, "", e.what()};
  }
  auto settle =
      tools::onWorker([run, tmp, dest] { return tools::settleOutput(std::move(run), tmp, dest); });
  co_return co_await std::move(settle);
}

}  // namespace rk::viewing

#include "tools/viewing/timeline_render.h"

#include <filesystem>
#include <fstream>

#include "lib/atomic_write.h"
#include "tools/host/ffmpeg_output.h"

namespace rk::viewing {

namespace fs = std::filesystem;

timeline::Timeline renderCopy(const ProjectStoreAccess& store, timeline::Timeline timeline) {
  for (auto& track : timeline.tracks) {
    for (auto& clip : track.clips) {
      if (!clip.media_ref || clip.media_ref->empty()) continue;
      if (auto path = store.resolveRef(*clip.media_ref)) clip.media_ref = *path;
    }
  }
  return timeline;
}

CommandResult renderTimelineTo(const Env& env, const timeline::Timeline& copy,
                               const std::string& dest, const render::ExportOptions& options) {
  std::error_code ec;
  fs::create_directories(fs::path(dest).parent_path(), ec);
  const std::string tmp = textTempPath(dest, randomTempSuffix());
  const std::string work =
      transcript::cacheDir(env.store) + "/inspect/" + tools::uniqueName(".render");
  fs::create_directories(work, ec);
  CommandResult r;
  try {
    const auto plan = render::buildRenderCommand(copy, tmp, options);
    std::ofstream(work + "/" + plan.graphFile.name, std::ios::binary) << plan.graphFile.content;
    for (const auto& f : plan.assFiles) {
      std::ofstream(work + "/" + f.name, std::ios::binary) << f.content;
    }
    r = env.runner->run("ffmpeg", plan.args, RunOptions{env.signal, work, {}});
  } catch (const std::exception& e) {
    r = CommandResult{-1, "", e.what()};
  }
  fs::remove_all(work, ec);
  return tools::settleOutput(std::move(r), tmp, dest);
}

}  // namespace rk::viewing

#include "tools/timeline/probes.h"

#include <cmath>
#include <set>

#include "edit/engine.h"
#include "media/probe.h"
#include "media/shared_probes.h"
#include "timeline/frames.h"
#include "timeline/helpers.h"

namespace rk::tools::timeline_tools {

namespace {

bool isStillOrText(const std::string& kind) {
  return kind == "image" || kind == "text";
}

}  // namespace

bool sourceHasAudio(CommandRunner& runner, const std::string& path) {
  return media::sharedHasAudio(runner, path);
}

bool sourceHasVideo(CommandRunner& runner, const std::string& path) {
  return media::sharedHasVideo(runner, path);
}

double sourceDurationSeconds(CommandRunner& runner, const std::string& path) {
  return media::sharedDurationSeconds(runner, path);
}

std::optional<timeline::Dims> sourcePixelSize(CommandRunner& runner, const std::string& path) {
  auto size = media::sharedPixelSize(runner, path);
  if (!size) return std::nullopt;
  return timeline::Dims{size->width, size->height};
}

std::optional<Json> sourceVideoRecord(CommandRunner& runner, const std::string& path) {
  return media::sharedVideoRecord(runner, path);
}

std::string resolveSourcePath(const ProjectStoreAccess& store, const std::string& ref) {
  if (auto path = store.resolveMediaRef(ref)) return *path;
  if (auto path = store.resolveRef(ref)) return *path;
  return ref;
}

namespace {

// The clips among the ids with their kind and media reference, read from the current timeline,
// and the canvas fps; nothing when the timeline cannot be read.
struct ClipSource {
  std::string id;
  std::string kind;
  std::optional<std::string> ref;
};

struct ClipSources {
  double fps = 30;
  std::vector<ClipSource> clips;
};

Task<std::optional<ClipSources>> clipSources(const ClientToolContext& ctx,
                                             const std::vector<std::string>& ids) {
  std::optional<timeline::Timeline> current;
  try {
    auto load = edit::loadTimeline(ctx.store);
    current = co_await std::move(load);
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
  ClipSources out;
  out.fps = timeline::canvasFps(*current);
  std::set<std::string> seen;
  for (const auto& id : ids) {
    if (!seen.insert(id).second) continue;
    ClipSource source{id, "", std::nullopt};
    if (auto found = timeline::findClip(*current, id)) {
      source.kind = timeline::clipKind(*found.clip);
      if (found.clip->media_ref) source.ref = *found.clip->media_ref;
    }
    out.clips.push_back(std::move(source));
  }
  co_return out;
}

}  // namespace

Task<timeline::MediaLengths> sourceLengths(const ClientToolContext& ctx,
                                           std::vector<std::string> clipIds) {
  auto listing = clipSources(ctx, clipIds);
  auto listed = co_await std::move(listing);
  if (!listed) co_return timeline::MediaLengths{};
  auto runner = ctx.runner;
  auto store = ctx.store;
  auto task = onWorker([sources = std::move(*listed), runner, store] {
    timeline::MediaLengths lengths;
    for (const auto& s : sources.clips) {
      lengths[s.id] = std::nullopt;
      if (!s.ref || s.kind.empty() || isStillOrText(s.kind) || !runner) continue;
      try {
        const double seconds = sourceDurationSeconds(*runner, resolveSourcePath(store, *s.ref));
        if (seconds > 0) lengths[s.id] = timeline::roundHalfUp(seconds * sources.fps);
      } catch (const std::exception&) {
      }
    }
    return lengths;
  });
  co_return co_await std::move(task);
}

Task<timeline::MediaSizes> sourceDims(const ClientToolContext& ctx,
                                      std::vector<std::string> clipIds) {
  auto listing = clipSources(ctx, clipIds);
  auto listed = co_await std::move(listing);
  if (!listed) co_return timeline::MediaSizes{};
  auto runner = ctx.runner;
  auto store = ctx.store;
  auto task = onWorker([sources = std::move(*listed), runner, store] {
    timeline::MediaSizes sizes;
    for (const auto& s : sources.clips) {
      if (!s.ref || s.kind.empty() || s.kind == "text" || s.kind == "audio" || !runner) continue;
      try {
        if (auto dims = sourcePixelSize(*runner, resolveSourcePath(store, *s.ref))) {
          sizes[s.id] = *dims;
        }
      } catch (const std::exception&) {
      }
    }
    return sizes;
  });
  co_return co_await std::move(task);
}

Task<timeline::MediaSizes> scaleBounds(const ClientToolContext& ctx,
                                       std::vector<std::string> clipIds, const Json& transform) {
  const bool setsScale =
      transform.is_object() && (transform.contains("scale") || transform.contains("scale_x") ||
                                transform.contains("scale_y"));
  if (!setsScale) co_return timeline::MediaSizes{};
  auto probe = sourceDims(ctx, std::move(clipIds));
  co_return co_await std::move(probe);
}

std::optional<double> maxSpanFrames(std::optional<double> totalFrames, double sourceIn,
                                    double speed) {
  if (!totalFrames || !(*totalFrames > 0)) return std::nullopt;
  const double rate = speed > 0 ? speed : 1;
  const double left = std::max(0.0, *totalFrames - std::max(0.0, sourceIn));
  return std::max(1.0, std::floor(left / rate));
}

}  // namespace rk::tools::timeline_tools
